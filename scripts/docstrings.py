#!/usr/bin/python3
"""The Python module's docstrings from the C++ reference.

    scripts/docstrings.py            rewrite python/docstrings.h
    scripts/docstrings.py --check    fail when python/docstrings.h is not current

Runs Doxygen (XML only, on include/vexo, the settings of docs/Doxyfile.in
that shape the text) into a temporary directory, takes the brief and
detailed description of the C++ member behind each binding, and writes
them, after the binding's own note (shapes, defaults, where it differs from
the member), as the constants of vexo_py::doc.  Needs doxygen, no network.
"""
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import xml.etree.ElementTree as ET

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, "python", "docstrings.h")

# Python name: (C++ member, a piece of its argument list to pick an overload
# or None, the binding's note).  The note says what the binding adds or does
# differently; the member's text follows it.
SPARSE_INPUT = (
    "A: a scipy.sparse CSC with int32 indices, rows sorted without duplicates and float64 data is\n"
    "borrowed (no copy; its arrays are held until the call returns); any other scipy.sparse matrix\n"
    "is copied once (converted to CSC, rows sorted, duplicates kept and summed by the solver, int64\n"
    "indices narrowed), or refused with ValueError when strict=True; a vexo.SparseMatrix is used as\n"
    "it is.")

BINDINGS = {
    # Rotations: every function maps a stack of N along a leading axis.
    "quat_to_matrix": ("vexo::Quaternion::getMatrix", None,
                       "Rotation matrices (N,3,3) of quaternions (N,4), scalar first."),
    "quat_from_matrix": ("vexo::Quaternion::fromMatrix", None,
                         "Unit quaternions (N,4), scalar first, of rotation matrices (N,3,3)."),
    "quat_to_rotvec": ("vexo::Quaternion::log", None, "Rotation vectors (N,3) of quaternions (N,4)."),
    "quat_from_rotvec": ("vexo::Quaternion::exp", None, "Unit quaternions (N,4) of rotation vectors (N,3)."),
    "matrix_from_rotvec": ("vexo::so3Exp", None, "Rotation matrices (N,3,3) of rotation vectors (N,3)."),
    "matrix_to_rotvec": ("vexo::so3Log", None, "Rotation vectors (N,3) of rotation matrices (N,3,3)."),
    "quat_from_euler": ("vexo::eulerToQuaternion", None,
                        "Quaternions (N,4) of Euler angles (N,3) in a sequence of SciPy's (\"xyz\" about\n"
                        "the fixed axes, \"XYZ\" about the moving ones, all 24); degrees=True as in SciPy;\n"
                        "ValueError for another sequence."),
    "quat_to_euler": ("vexo::eulerFromQuaternion", None,
                      "Euler angles (N,3) of quaternions (N,4), with SciPy's ranges and gimbal-lock rule\n"
                      "(third angle 0); degrees=True as in SciPy."),
    "matrix_from_euler": ("vexo::eulerToMatrix", None,
                          "Rotation matrices (N,3,3) of Euler angles (N,3) in a sequence of SciPy's."),
    "matrix_to_euler": ("vexo::eulerFromMatrix", None,
                        "Euler angles (N,3) of rotation matrices (N,3,3) in a sequence of SciPy's."),
    "quat_multiply": ("vexo::Quaternion::operator*", "Quaternion const",
                      "Hamilton products a * b of quaternions (N,4); either operand may be a single one."),
    "quat_apply": ("vexo::Quaternion::rotate", None,
                   "R(q) p for quaternions (N,4) and points (N,3), either of them single, as SciPy's\n"
                   "Rotation.apply."),
    "slerp": ("vexo::Quaternion::slerp", None,
              "q0, q1 (4,) or (N,4), t a scalar or (N,), broadcast."),
    "so3_exp": ("vexo::so3Exp", None, "Rotation matrices (N,3,3) of rotation vectors (N,3)."),
    "so3_log": ("vexo::so3Log", None, "Rotation vectors (N,3) of rotation matrices (N,3,3)."),
    "so3_left_jacobian": ("vexo::so3LeftJacobian", None, "Left Jacobians (N,3,3) at rotation vectors (N,3)."),
    "so3_left_jacobian_inv": ("vexo::so3LeftJacobianInv", None,
                              "Inverse left Jacobians (N,3,3) at rotation vectors (N,3)."),
    "hat": ("vexo::hat", "Vec3", "Cross-product matrices (N,3,3) of vectors (N,3)."),
    "vee": ("vexo::vee", "Mat3x3", "Vectors (N,3) of cross-product matrices (N,3,3)."),
    "se3_exp": ("vexo::se3Exp", None, "Rigid transforms (N,4,4) of twists (N,6), translation part first."),
    "se3_log": ("vexo::se3Log", None,
                "Twists (N,6), translation part first, of rigid transforms (N,4,4)."),
    # Dense.
    "solve": ("vexo::Matrix::solve", None, "x with A x = b for arrays A (n,n) and b (n,) or (n,k)."),
    "det": ("vexo::Matrix::det", None,
            "The determinant of a 2-D array.  A non-square one prints the member's line and gives 0.0,\n"
            "as the member does (no exception)."),
    "inv": ("vexo::Matrix::inverse", None,
            "The inverse of a square 2-D array; where the member returns an empty matrix, a 0x0 array."),
    "lstsq": ("vexo::Matrix::linLeastSq", "(Matrix &A, Matrix &b)",
              "x (n,) for arrays A (m,n) and b (m,) or (m,k); for several columns, the solution of the\n"
              "first."),
    "lstsq_constrained": ("vexo::Matrix::linLeastSq", "Matrix &C",
                          "x (n,) minimising ||b - A x|| subject to C x = d, for NumPy arrays."),
    "svd": ("vexo::Matrix::svd", None,
            "(U, S, V) as NumPy arrays: V itself, not NumPy's Vh.  A failure is the member's printed\n"
            "line with the outputs as filled; no exception."),
    "eigh": ("vexo::Matrix::eigSym", None,
             "(E, V), eigenvalues first, as numpy.linalg.eigh returns them."),
    "qr": ("vexo::Matrix::qr", None,
           "(Q, R) as NumPy arrays; where the member returns false, two 0x0 arrays (no exception)."),
    "set_threads": ("vexo::setNumThreads", None, "The library's thread count for the calls that follow."),
    "threads": ("vexo::numThreads", None, "The library's thread count."),
    # Sparse.
    "SparseCholesky_init": ("vexo::SparseCholesky::SparseCholesky", "(SparseMatrix const &A",
                            "Factors A, a scipy.sparse matrix (copied once) or a vexo.SparseMatrix."),
    "SparseCholesky_compute": ("vexo::SparseCholesky::compute", None,
                               "A: a scipy.sparse matrix (copied once) or a vexo.SparseMatrix."),
    "SparseCholesky_compute_normal": ("vexo::SparseCholesky::computeNormal", "double lambda",
                                      "J: a scipy.sparse matrix (copied once) or a vexo.SparseMatrix; lam\n"
                                      "is the member's lambda."),
    "SparseCholesky_solve": ("vexo::SparseCholesky::solve", None, "X for B (n,) or (n,k)."),
    "SparseCholesky_rcond": ("vexo::SparseCholesky::rcond", None, "The member's estimate."),
    "read_matrix_market": ("vexo::readMatrixMarketSparse", "path",
                           "A scipy.sparse.csc_matrix that takes over the library's arrays (no copy)."),
    "read_matrix_market_dense": ("vexo::readMatrixMarketDense", "path", "A 2-D NumPy array."),
    "write_matrix_market": ("vexo::writeMatrixMarket", "(std::string const &path, SparseMatrix",
                            "A scipy.sparse matrix or vexo.SparseMatrix is written by this member, a\n"
                            "dense array by the Matrix overload (an array file)."),
    "lsqr": ("vexo::SparseMatrix::lsqr", "LsqrOptions",
             "LSQR with scipy.sparse.linalg.lsqr's arguments and defaults (iter_lim <= 0: 2n; calc_var:\n"
             "the standard errors), returning an LsqrResult.  callback(progress), a dict of the\n"
             "iteration's norms, runs with the GIL taken back; returning False stops the run (istop\n"
             "8), an exception it raises ends it and propagates.  ValueError for invalid arguments\n"
             "(vexo.PreconditionError for b's length).  The GIL is released while it runs.\n\n" + SPARSE_INPUT),
    "cg": ("vexo::SparseMatrix::linLeastSq", "CgOptions",
           "(x, iterations, rnorm) of conjugate gradients on the normal equations from x = 0 (iter_lim\n"
           "<= 0: 2n).\n\n" + SPARSE_INPUT),
    "spsolve": ("vexo::SparseMatrix::umfsolve", "SparseMatrix &A, Matrix &b",
                "x with A x = b for a square sparse A, as scipy.sparse.linalg.spsolve with UMFPACK.\n\n" +
                SPARSE_INPUT),
    # Nonlinear least squares: a parameter block is a writable contiguous float64 array, named by
    # the memory it starts at.
    "Problem_add_parameter_block": ("vexo::Problem::addParameterBlock", "manifold",
                                    "Adds the array x (manifold None: Euclidean); the problem keeps it alive."),
    "Problem_add_residual_block": ("vexo::Problem::addResidualBlock", "std::vector",
                                   "add_residual_block(cost, loss, *blocks): the blocks as arrays (kept alive),\n"
                                   "loss a LossFunction or None; returns a ResidualBlock handle."),
    "Problem_remove_residual_block": ("vexo::Problem::removeResidualBlock", None, "block: a ResidualBlock."),
    "Problem_remove_parameter_block": ("vexo::Problem::removeParameterBlock", None, "x: the block's array."),
    "Problem_set_parameter_block_constant": ("vexo::Problem::setParameterBlockConstant", None,
                                             "x: the block's array."),
    "Problem_set_parameter_block_variable": ("vexo::Problem::setParameterBlockVariable", None,
                                             "x: the block's array."),
    "Problem_is_parameter_block_constant": ("vexo::Problem::isParameterBlockConstant", None,
                                            "x: the block's array."),
    "Problem_set_manifold": ("vexo::Problem::setManifold", None, "x: the block's array; manifold None: Euclidean."),
    "Problem_set_parameter_lower_bound": ("vexo::Problem::setParameterLowerBound", None, "x: the block's array."),
    "Problem_set_parameter_upper_bound": ("vexo::Problem::setParameterUpperBound", None, "x: the block's array."),
    "Problem_evaluate": ("vexo::Problem::evaluate", None,
                         "(cost, residuals, gradient, jacobian), the Jacobian a scipy.sparse.csc_matrix (None\n"
                         "with jacobian=False); None where the member returns false.  Without the GIL unless\n"
                         "a residual is a PythonCost."),
    "Problem_solve": ("vexo::solve", None,
                      "Minimises from the values in the arrays, leaving the best point there; returns the\n"
                      "Summary (options None: the defaults).  Runs without the GIL unless a residual is a\n"
                      "PythonCost: then the GIL is held throughout and the residuals are evaluated serially\n"
                      "on the calling thread."),
    "nlls_solve": ("vexo::solve", None, "solve(options, problem), the C++ order of problem.solve(options)."),
    "Summary_brief_report": ("vexo::SolverSummary::briefReport", None, "The one-line report."),
    "Summary_full_report": ("vexo::SolverSummary::fullReport", None, "The report, one item a line."),
    "covariance": ("vexo::covariance", None,
                   "blocks: arrays of the problem; algorithm and min_reciprocal_condition_number are the\n"
                   "CovarianceOptions fields.  A NumPy array."),
    "read_bal": ("vexo::readBal", "path", "A BalProblem; the member's std::runtime_error is RuntimeError."),
    "write_bal": ("vexo::writeBal", "path", "Writes bal at path."),
    "add_bal_problem": ("vexo::addBalProblem", None,
                        "huber_scale and constant_intrinsics are the BalProblemOptions fields; the problem\n"
                        "keeps bal alive."),
    "bal_rms_reprojection_error": ("vexo::balRmsReprojectionError", None, "A float."),
    "make_synthetic_bal": ("vexo::makeSyntheticBal", None,
                           "The SyntheticBalOptions fields as keyword arguments; a BalProblem."),
    "read_g2o": ("vexo::readG2o", "path", "A PoseGraph; the member's std::runtime_error is RuntimeError."),
    "write_g2o": ("vexo::writeG2o", "path", "Writes graph at path."),
    "add_pose_graph": ("vexo::addPoseGraph", None, "The problem keeps graph alive."),
    "make_sphere_pose_graph": ("vexo::makeSpherePoseGraph", None,
                               "The SpherePoseGraphOptions fields as keyword arguments; a PoseGraph."),
}


def run_doxygen(xml_dir):
    conf = "\n".join([
        f"INPUT = {TOP}/include/vexo",
        "FILE_PATTERNS = *.h",
        f"OUTPUT_DIRECTORY = {xml_dir}",
        "GENERATE_HTML = NO", "GENERATE_LATEX = NO", "GENERATE_XML = YES", "XML_PROGRAMLISTING = NO",
        "JAVADOC_AUTOBRIEF = YES", "MARKDOWN_SUPPORT = YES", "ENABLE_PREPROCESSING = YES",
        "MACRO_EXPANSION = YES",
        'PREDEFINED = VEXO_API= VEXO_ACCESSOR= VEXO_LSQR_API= VEXO_DOXYGEN "__attribute__(x)="',
        "EXCLUDE_SYMBOLS = detail detail::*", f"EXAMPLE_PATH = {TOP}/examples", "EXAMPLE_PATTERNS = *.cpp",
        "QUIET = YES", "WARNINGS = NO", "WARN_IF_UNDOCUMENTED = NO",
    ])
    subprocess.run([os.environ.get("VEXO_DOXYGEN", "doxygen"), "-"], input=conf.encode(), cwd=xml_dir, check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(xml_dir, "xml")


def code_text(e):
    """A code line's text: Doxygen writes each blank as an empty <sp/> element."""
    parts = [e.text or ""]
    for c in e:
        parts.append(" " if c.tag == "sp" else code_text(c))
        parts.append(c.tail or "")
    return "".join(parts)


def text_of(node):
    """The plain text of a description element: paragraphs, lists and code."""
    if node is None:
        return ""
    paras = []

    def inline(e):
        parts = [e.text or ""]
        for c in e:
            if c.tag in ("itemizedlist", "orderedlist", "programlisting", "simplesect", "parameterlist"):
                block(c)
            elif c.tag == "computeroutput":
                parts.append(inline_text(c))
            elif c.tag in ("linebreak",):
                parts.append("\n")
            else:
                parts.append(inline_text(c))
            parts.append(c.tail or "")
        return "".join(parts)

    def inline_text(e):
        return "".join(e.itertext())

    def block(e):
        if e.tag == "para":
            t = inline(e)
            if t.strip():
                paras.append(("p", t))
        elif e.tag in ("itemizedlist", "orderedlist"):
            for item in e.findall("listitem"):
                paras.append(("li", " ".join(inline_text(p) for p in item.findall("para"))))
        elif e.tag == "programlisting":
            lines = [code_text(ln) for ln in e.iter("codeline")]
            paras.append(("code", "\n".join(lines)))
        elif e.tag == "parameterlist":
            for item in e.findall("parameteritem"):
                names = ", ".join("".join(n.itertext()) for n in item.iter("parametername"))
                desc = " ".join(inline_text(p) for p in item.iter("para"))
                paras.append(("li", f"{names}: {desc}"))
        elif e.tag == "simplesect" and e.get("kind") in ("note", "par", "remark"):
            for p in e:
                block(p)
        else:
            for c in e:
                block(c)

    for c in node:
        block(c)
    out = []
    for kind, t in paras:
        t_flat = re.sub(r"\s+", " ", t).strip()
        if kind == "p":
            out.append(textwrap.fill(t_flat, 88))
        elif kind == "li":
            out.append(textwrap.fill(t_flat, 88, initial_indent="- ", subsequent_indent="  "))
        else:
            out.append(textwrap.indent(t.strip("\n"), "    "))
    # List items stay together; paragraphs are separated by a blank line.
    text = ""
    for (kind, _), piece in zip(paras, out):
        if text:
            text += "\n" if kind == "li" and text.splitlines()[-1].startswith(("- ", "  ")) else "\n\n"
        text += piece
    return text


def members(xml_dir):
    """{qualified name: [(argsstring, text)]} over every class and namespace."""
    found = {}
    for f in sorted(os.listdir(xml_dir)):
        if not (f.startswith("class") or f.startswith("struct") or f.startswith("namespace")):
            continue
        root = ET.parse(os.path.join(xml_dir, f)).getroot()
        for comp in root.iter("compounddef"):
            scope = comp.findtext("compoundname")
            for m in comp.iter("memberdef"):
                if m.get("kind") != "function":
                    continue
                name = f"{scope}::{m.findtext('name')}"
                text = "\n\n".join(t for t in (text_of(m.find("briefdescription")),
                                               text_of(m.find("detaileddescription"))) if t)
                found.setdefault(name, []).append((m.findtext("argsstring") or "", text))
    return found


def c_literal(s):
    s = s.replace("\\", "\\\\").replace('"', '\\"')
    lines = s.split("\n")
    out = []
    for i, ln in enumerate(lines):
        end = '\\n"' if i + 1 < len(lines) else '"'
        # Pieces that fit clang-format's 110 columns; adjacent literals join.
        while len(ln) > 96:
            cut = ln.rfind(" ", 0, 96) + 1 or 96
            out.append('    "' + ln[:cut] + '"')
            ln = ln[cut:]
        out.append('    "' + ln + end)
    return "\n".join(out)


def generate():
    with tempfile.TemporaryDirectory() as tmp:
        found = members(run_doxygen(tmp))
    out = ["// Generated by scripts/docstrings.py from the reference (Doxygen's XML of",
           "// include/vexo); do not edit: run the script after changing a documented member.",
           "#ifndef VEXO_PY_DOCSTRINGS_H", "#define VEXO_PY_DOCSTRINGS_H", "", "namespace vexo_py {",
           "namespace doc {", ""]
    for py, (cxx, pick, note) in sorted(BINDINGS.items()):
        cands = [c for c in found.get(cxx, []) if pick is None or pick in c[0]]
        if not cands:
            sys.exit(f"docstrings.py: {cxx} ({pick}) is not in the reference")
        args, text = cands[0]
        head = textwrap.fill(f"From the C++ reference, {cxx}{args}:", 88)
        doc = f"{note}\n\n{head}\n\n{text}"
        out.append(f"constexpr const char* {py} =\n{c_literal(doc)};")
    out += ["", "}  // namespace doc", "}  // namespace vexo_py", "", "#endif", ""]
    return "\n".join(out)


def main():
    text = generate()
    if "--check" in sys.argv:
        with open(OUT) as f:
            if f.read() != text:
                sys.exit("python/docstrings.h is not current: run scripts/docstrings.py")
        return
    with open(OUT, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
