// The nonlinear least-squares engine: problems over NumPy parameter arrays,
// residuals written in Python, the built-in BAL and pose-graph residuals.
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vexo/bal.h>
#include <vexo/covariance.h>
#include <vexo/nlls.h>
#include <vexo/posegraph.h>

#include "common.h"
#include "docstrings.h"

namespace vexo_py {
namespace {

using CostPtr = std::shared_ptr<vexo::CostFunction>;
using LossPtr = std::shared_ptr<vexo::LossFunction>;
using ManifoldPtr = std::shared_ptr<vexo::Manifold>;

// A parameter block named from Python: the array's own memory, which the
// problem reads and the solver writes, so no copy will do.
struct Block {
    // The start address is also the block's identity: the problem and PyProblem::arrays both look
    // blocks up by it.
    double* x;
    // The count of all elements, whatever the array's shape: a (3, 3) array is a block of 9.
    int size;
};

// Checks and never converts: a converted array would be a temporary, and the solver's result would
// be written there and lost. The Block holds no reference, so whoever stores the pointer must also
// keep the array alive, as PyProblem::keep does.
Block blockOf(py::handle a) {
    if (!py::isinstance<py::array>(a))
        throw py::type_error("a parameter block must be a NumPy float64 array, not " +
                             std::string(py::str(py::type::handle_of(a).attr("__name__"))));
    py::array arr = py::reinterpret_borrow<py::array>(a);
    // Compares descriptor objects, so float32 and byte-swapped arrays are refused.
    if (!arr.dtype().is(py::dtype::of<double>()))
        throw std::invalid_argument("a parameter block must be a float64 array, not " +
                                    std::string(py::str(arr.dtype())));
    // The engine sees one pointer and a count, so the numbers must lie without gaps. A column of a
    // C-ordered matrix with several columns fails here, a row passes.
    if (!(arr.flags() & py::array::c_style))
        throw std::invalid_argument("a parameter block must be a contiguous array (np.ascontiguousarray)");
    if (!arr.writeable()) throw std::invalid_argument("a parameter block must be writable");
    // The upper limit keeps the cast to int below exact; an empty array has no number for the
    // pointer to name.
    if (arr.size() < 1 || arr.size() > INT32_MAX)
        throw std::invalid_argument("a parameter block must hold 1 to 2147483647 numbers");
    return {static_cast<double*>(arr.mutable_data()), static_cast<int>(arr.size())};
}

// A residual computed by Python callables, evaluated on the calling thread
// under the GIL: the problem holding it evaluates serially.
class PyCost : public vexo::CostFunction {
public:
    // Sizes and residual count go to the base class, from which evaluate reads them back. jac may
    // be None, which selects numeric differences; the method and step in o matter only then.
    PyCost(py::object fun, py::object jac, int numResiduals, std::vector<int> sizes,
           vexo::NumericDiffOptions const& o)
        : CostFunction(numResiduals, std::move(sizes)), fun_(std::move(fun)), jac_(std::move(jac)), diff_(o) {
        // The bindings go by this flag, not by the type: add_residual_block records such a block
        // in pythonBlocks, and the evaluate binding keeps the GIL for it.
        setSerialEvaluation(true);
        // Written as a negated >= so that NaN is refused as well; infinity needs the second test.
        if (!(diff_.relativeStep >= 0.0) || !std::isfinite(diff_.relativeStep))
            throw std::invalid_argument("PythonCost: relative_step must be finite and >= 0");
        // The steps of NumericDiffCostFunction, so that the same function
        // differences to the same bits.
        if (diff_.relativeStep == 0.0)
            diff_.relativeStep = diff_.method == vexo::NumericDiffMethod::Central ? 6.0554544523933395e-06
                                                                                  : 1.4901161193847656e-08;
    }
    // The last reference may be dropped on a thread that does not hold the GIL, and giving up a
    // Python object needs it. The members are emptied here, under the GIL, because their own
    // destructors run after this body, when gil has already been released.
    ~PyCost() override {
        py::gil_scoped_acquire gil;
        fun_ = py::object();
        jac_ = py::object();
    }

    // Calls fun once for the residuals, then fills the Jacobians from jac or by differences. False
    // means the point is outside the domain or gave a non-finite number; a Python exception is not
    // turned into false but passes through to the caller. On false the output buffers may be
    // partly written.
    bool evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        // Works whether or not the thread already holds the GIL, so the same code serves a solve
        // that kept it and a caller that released it.
        py::gil_scoped_acquire gil;
        std::vector<int> const& sizes = parameterBlockSizes();
        int const nr = numResiduals();
        if (!call(fun_, parameters, residuals)) return false;
        for (int k = 0; k < nr; ++k)
            if (!std::isfinite(residuals[k])) return false;
        // A null jacobians asks for the residuals alone, which saves all the calls below.
        if (!jacobians) return true;
        if (!jac_.is_none()) return callJacobian(parameters, jacobians);
        // Numeric differences, as NumericDiffCostFunction takes them.
        std::size_t total = 0;
        for (int s : sizes) total += static_cast<std::size_t>(s);
        // x is one flat copy of all blocks, to be perturbed in place without touching the engine's
        // parameters. rp and rm take the residuals at the upper and the lower point. x must not be
        // resized once blocks points into it.
        std::vector<double> x(total), rp(static_cast<std::size_t>(nr)), rm(static_cast<std::size_t>(nr));
        std::vector<double const*> blocks(sizes.size());
        // Offsets add up the sizes: for sizes {9, 3}, x holds 12 numbers and the blocks start at 0
        // and 9.
        for (std::size_t b = 0, o = 0; b < sizes.size(); o += static_cast<std::size_t>(sizes[b]), ++b) {
            blocks[b] = x.data() + o;
            std::memcpy(x.data() + o, parameters[b], sizeof(double) * static_cast<std::size_t>(sizes[b]));
        }
        bool const central = diff_.method == vexo::NumericDiffMethod::Central;
        for (std::size_t b = 0, o = 0; b < sizes.size(); o += static_cast<std::size_t>(sizes[b]), ++b) {
            double* jb = jacobians[b];
            // A null entry means that this block's derivatives are not wanted, so its function
            // calls are skipped too.
            if (!jb) continue;
            int const n = sizes[b];
            for (int i = 0; i < n; ++i) {
                // A reference into x, so assigning xi changes what the next call through blocks
                // sees.
                double& xi = x[o + static_cast<std::size_t>(i)];
                double const x0 = xi;
                // The step scales with the coordinate and falls back to the bare relative step at
                // zero, where scaling would give no step. With a relative step of 1e-6, x0 = 200
                // moves by 2e-4 and x0 = 0 by 1e-6.
                double const h = x0 == 0.0 ? diff_.relativeStep : diff_.relativeStep * std::abs(x0);
                double const hi = x0 + h;
                double const lo = central ? x0 - h : x0;
                xi = hi;
                bool ok = call(fun_, blocks.data(), rp.data());
                // The second call is made for central differences only, so a block of n numbers
                // costs 2n calls, or n with Forward.
                if (central && ok) {
                    xi = lo;
                    ok = call(fun_, blocks.data(), rm.data());
                }
                // Restored before the test and before the next coordinate, so that only one number
                // at a time differs from the given point. Assigning x0 brings back the exact
                // value, which subtracting h might not.
                xi = x0;
                if (!ok) return false;
                // Forward differences reuse the residuals of the first call as their base, so
                // those must stay untouched during the loop.
                double const* base = central ? rm.data() : residuals;
                // The distance between the two points as they were rounded, not h or 2 h: x0 + h
                // is seldom exact, and dividing by the nominal step would add that error to the
                // derivative.
                double const step = hi - lo;
                // Jacobians are row-major, one row per residual: with n = 3, residual 2 and
                // coordinate 1 go to jb[7].
                for (int k = 0; k < nr; ++k)
                    jb[k * n + i] = (rp[static_cast<std::size_t>(k)] - base[k]) / step;
            }
            // Finite residuals can still give an infinite quotient when their difference
            // overflows, so the result is checked again, block by block.
            for (int k = 0; k < nr * n; ++k)
                if (!std::isfinite(jb[k])) return false;
        }
        return true;
    }

private:
    // The blocks as fresh arrays (the engine's buffers must not escape).
    py::tuple arguments(double const* const* parameters) const {
        std::vector<int> const& sizes = parameterBlockSizes();
        // Each block arrives as a 1-D array in the order of the parameter blocks. A block that was
        // given to the problem as a (3, 3) array therefore reaches the function as 9 numbers.
        py::tuple args(sizes.size());
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            py::array_t<double> a(sizes[b]);
            std::memcpy(a.mutable_data(), parameters[b], sizeof(double) * static_cast<std::size_t>(sizes[b]));
            args[b] = std::move(a);
        }
        return args;
    }

    // f(*blocks) into out; false when f returns None (outside its domain).
    bool call(py::object const& f, double const* const* parameters, double* out) const {
        // An exception raised in Python leaves here as a C++ exception and travels through
        // evaluate and the solver to the binding that was called.
        py::object r = f(*arguments(parameters));
        if (r.is_none()) return false;
        Array a = Array::ensure(r);
        if (!a) throw py::type_error("PythonCost: the residual function must return numbers");
        // Only the count is compared, so shapes (2,), (2, 1) and (1, 2) all serve for two
        // residuals. The test must come before copyOut, which writes as many numbers as the array
        // holds.
        if (a.size() != numResiduals())
            throw std::invalid_argument("PythonCost: the residual function returned " +
                                        std::to_string(a.size()) + " numbers, " +
                                        std::to_string(numResiduals()) + " expected");
        copyOut(a, out);
        return true;
    }

    static void copyOut(Array const& a, double* out) {
        // Packs the values in row-major order, so a strided or Fortran-ordered result is
        // rearranged before the memcpy. out must have room for a.size() numbers; both callers
        // compare the size first.
        Array c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
        std::memcpy(out, c.data(), sizeof(double) * static_cast<std::size_t>(c.size()));
    }

    // jac(*blocks): a list or tuple of one (residuals, size) array per block,
    // or one (residuals, sum of sizes) array.
    bool callJacobian(double const* const* parameters, double** jacobians) const {
        std::vector<int> const& sizes = parameterBlockSizes();
        py::ssize_t const nr = numResiduals();
        py::object j = jac_(*arguments(parameters));
        if (j.is_none()) return false;
        // The container decides how the result is read: a list or tuple is taken as one entry per
        // block, and anything else, an ndarray for instance, as one joined matrix. A nested list
        // meant as a joined matrix is thus counted as blocks.
        if (py::isinstance<py::list>(j) || py::isinstance<py::tuple>(j)) {
            py::sequence s = j;
            if (py::len(s) != sizes.size())
                throw std::invalid_argument("PythonCost: jac returned " + std::to_string(py::len(s)) +
                                            " blocks, " + std::to_string(sizes.size()) + " expected");
            for (std::size_t b = 0; b < sizes.size(); ++b) {
                // Entries for blocks that are not wanted are neither converted nor checked.
                if (!jacobians[b]) continue;
                Array a = Array::ensure(s[b]);
                // The size alone is compared, so with one residual a flat array of sizes[b]
                // numbers is accepted.
                if (!a || a.size() != nr * sizes[b])
                    throw std::invalid_argument("PythonCost: jac block " + std::to_string(b) + " must be " +
                                                std::to_string(nr) + " x " + std::to_string(sizes[b]));
                copyOut(a, jacobians[b]);
            }
            return true;
        }
        py::ssize_t total = 0;
        for (int s : sizes) total += s;
        // The joined form must be a real 2-D array, unlike the separate blocks: its columns are
        // cut up by position, so a flat array is refused even if its size fits.
        auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(j);
        if (!a || a.ndim() != 2 || a.shape(0) != nr || a.shape(1) != total)
            throw std::invalid_argument("PythonCost: jac must return a list of blocks or one " +
                                        std::to_string(nr) + " x " + std::to_string(total) + " array");
        double const* src = a.data();
        for (std::size_t b = 0, o = 0; b < sizes.size(); o += static_cast<std::size_t>(sizes[b]), ++b) {
            if (!jacobians[b]) continue;
            // Copies the block's range of columns row by row. With sizes {9, 3}, total is 12 and
            // block 1 starts at o = 9, so its row for residual 1 is read from src + 21 and written
            // to jacobians[1] + 3.
            for (py::ssize_t k = 0; k < nr; ++k)
                std::memcpy(jacobians[b] + k * sizes[b], src + k * total + static_cast<py::ssize_t>(o),
                            sizeof(double) * static_cast<std::size_t>(sizes[b]));
        }
        return true;
    }

    // jac_ is None when the derivatives are differenced. Both are released in the destructor under
    // the GIL.
    py::object fun_, jac_;
    // The constructor has replaced a zero relativeStep by the method's default, so evaluate uses
    // it without another test.
    vexo::NumericDiffOptions diff_;
};

// A Problem with what keeps its Python side valid: the parameter arrays, the
// BAL problems and pose graphs whose arrays are blocks, and which residual
// blocks call Python (the solve then keeps the GIL).
struct PyProblem {
    // Stores bare pointers into Python arrays; the members below keep the memory behind them
    // alive.
    vexo::Problem problem;
    // Keyed by start address, one reference for each block that was added by its array.
    std::map<double const*, py::object> arrays;
    // BAL problems and pose graphs, whose blocks lie inside their own vectors and have no entry in
    // arrays. Entries are added after a successful add and stay for the life of the problem.
    std::vector<py::object> owners;
    // Filled from the cost's serialEvaluation flag. It has to shrink when blocks are removed, or
    // later solves would go on holding the GIL for nothing.
    std::set<vexo::ResidualBlockId> pythonBlocks;

    // The first array seen at an address stays. A second one that starts there names the same
    // memory, which the first already keeps alive, so it needs no entry.
    void keep(py::handle a, Block const& b) {
        if (!arrays.count(b.x)) arrays[b.x] = py::reinterpret_borrow<py::object>(a);
    }
    // After blocks were removed: forget the residual blocks that are gone.
    void prune() {
        // Removing a parameter block can take several residual blocks with it, and their ids are
        // not reported. So the survivors are listed and every recorded id that is not among them
        // is erased.
        std::vector<vexo::ResidualBlockId> const ids = problem.residualBlocks();
        std::set<vexo::ResidualBlockId> const live(ids.begin(), ids.end());
        for (auto it = pythonBlocks.begin(); it != pythonBlocks.end();)
            it = live.count(*it) ? std::next(it) : pythonBlocks.erase(it);
    }
    // Decides in solve, evaluate and covariance whether the GIL is kept for the whole call.
    bool callsPython() const { return !pythonBlocks.empty(); }
};

// The handle of a residual block.
struct PyResidualBlock {
    // Just the id, with no reference to the problem: the handle does not keep the problem alive.
    vexo::ResidualBlockId id;
};

struct PySolverOptions {
    // Holds what the C++ solver reads directly. Its eliminationBlocks and callback are filled in
    // by solveProblem, on a copy.
    vexo::SolverOptions o;
    // The arrays themselves, turned into pointers only when a solve starts; holding them here
    // keeps them alive until then.
    py::list elimination;
    // None means no callback. Whatever is stored is first called during a solve.
    py::object callback = py::none();
};

using Setter = std::function<void(PySolverOptions&, py::handle)>;
// Maps a Python field name to the code that sets it. field() fills the map while the module is
// being initialised, and the keyword constructor of SolverOptions reads it. A static inside a
// function is built on first use, before the first field() call needs it.
std::map<std::string, Setter>& optionSetters() {
    static std::map<std::string, Setter> s;
    return s;
}

// Registers one option twice through the same member pointer: as a property of the class and as a
// keyword of the constructor. A new C++ option thus needs one field() line and nothing in the
// constructor.
template <class T>
void field(py::class_<PySolverOptions>& c, const char* name, T vexo::SolverOptions::*f, const char* doc) {
    c.def_property(
        name, [f](PySolverOptions const& s) { return s.o.*f; }, [f](PySolverOptions& s, T v) { s.o.*f = v; },
        doc);
    // Captures the member pointer by value, since the setter outlives this call. cast<T> throws
    // when the Python value does not convert to the member's type.
    optionSetters()[name] = [f](PySolverOptions& s, py::handle v) { s.o.*f = v.cast<T>(); };
}

// Turns the Python options into C++ ones on a local copy, so po can be used again for another
// problem, and runs the solver with or without the GIL. po must stay alive until the solve
// returns: it owns the callback and the arrays behind the elimination pointers.
vexo::SolverSummary solveProblem(PySolverOptions const& po, PyProblem& p) {
    vexo::SolverOptions o = po.o;
    o.eliminationBlocks.clear();
    // Has to happen while the GIL is held, as blockOf inspects Python objects. An unsuitable array
    // raises here, before the solve has changed anything.
    for (py::handle a : po.elimination) o.eliminationBlocks.push_back(blockOf(a).x);
    if (!po.callback.is_none()) {
        // A borrowed handle (po keeps it alive): the solver may copy the
        // std::function without the GIL.
        PyObject* cb = po.callback.ptr();
        o.callback = [cb](vexo::IterationSummary const& it) {
            // The solve below may have released the GIL, so the callback takes it back before it
            // touches any Python object.
            py::gil_scoped_acquire gil;
            // pybind11 passes a copy of the summary, so a callback may store it beyond the
            // iteration.
            py::object r = py::reinterpret_borrow<py::object>(cb)(it);
            // None is tested first because a cast to bool would read it as False: a callback
            // without a return statement would then stop the solve after its first call.
            return r.is_none() || r.cast<bool>();
        };
    }
    vexo::SolverSummary s;
    // With a Python residual in the problem the GIL stays held throughout, instead of being handed
    // back and forth at each evaluation. Otherwise other Python threads may run, and only the
    // callback asks for the GIL again.
    if (p.callsPython()) {
        vexo::solve(o, p.problem, &s);
    } else {
        py::gil_scoped_release nogil;
        vexo::solve(o, p.problem, &s);
    }
    return s;
}

// A view of n x cols doubles at data, kept alive by owner.
py::array view(double* data, py::ssize_t n, py::ssize_t cols, py::ssize_t rowStride, py::handle owner) {
    // rowStride is in bytes and may exceed cols * 8, which lets the rows sit inside larger
    // records. The pointer is bare: owner keeps the object alive, but a binding that made its
    // vector grow would leave earlier views pointing at freed memory. With n = 0 data may be null.
    auto const d = static_cast<py::ssize_t>(sizeof(double));
    return py::array_t<double>({n, cols}, {rowStride, d}, data, owner);
}

// Gives a structured array over the vector's own elements, kept alive by owner. The dtype of T
// must have been registered with PYBIND11_NUMPY_DTYPE before this runs, as bindNlls does for the
// record types it exposes.
template <class T>
py::array recordView(std::vector<T>& v, py::handle owner) {
    return py::array_t<T>({static_cast<py::ssize_t>(v.size())}, {static_cast<py::ssize_t>(sizeof(T))},
                          v.data(), owner);
}

// Flattens any shape in row-major order and checks only the count, so (7,), (7, 1) and a plain
// list of 7 numbers are alike. The result is a C++ copy, usable without the GIL. Input that cannot
// be converted gives the same ValueError as a wrong count.
std::vector<double> vectorOf(py::handle a, std::size_t n, const char* what) {
    Array c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!c || static_cast<std::size_t>(c.size()) != n)
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(n) + " numbers expected");
    return std::vector<double>(c.data(), c.data() + n);
}

// The shared_ptr holder lets a problem and Python own the same loss. The constructor arguments get
// no names, so Python passes them by position: HuberLoss(1.0). LossFunction must be registered
// before the first call.
template <class L, class... A>
void bindLoss(py::module_& m, const char* name, const char* doc) {
    py::class_<L, vexo::LossFunction, std::shared_ptr<L>>(m, name, doc).def(py::init<A...>());
}

// Returns the class so that the caller can add the constructor, whose arguments differ from
// manifold to manifold. Manifold itself must be registered first.
template <class M>
py::class_<M, vexo::Manifold, std::shared_ptr<M>> bindManifold(py::module_& m, const char* name,
                                                               const char* doc) {
    return py::class_<M, vexo::Manifold, std::shared_ptr<M>>(m, name, doc);
}

}  // namespace

// The order of registration matters: pybind11 needs a base class before its derived ones, and
// converts default arguments when a function is defined. An enumeration used as a default
// therefore has to come before the function that uses it, or the import fails.
void bindNlls(py::module_& m) {
    // Enumerations, with the C++ names.
    py::enum_<vexo::TrustRegionStrategy>(m, "TrustRegionStrategy",
                                         "How the step is chosen in the trust region.")
        .value("LevenbergMarquardt", vexo::TrustRegionStrategy::LevenbergMarquardt)
        .value("Dogleg", vexo::TrustRegionStrategy::Dogleg);
    py::enum_<vexo::LinearSolverType>(m, "LinearSolverType", "The linear solver of each step.")
        .value("DenseQr", vexo::LinearSolverType::DenseQr)
        .value("DenseNormalCholesky", vexo::LinearSolverType::DenseNormalCholesky)
        .value("SparseNormalCholesky", vexo::LinearSolverType::SparseNormalCholesky)
        .value("Cgnr", vexo::LinearSolverType::Cgnr)
        .value("Lsqr", vexo::LinearSolverType::Lsqr)
        .value("DenseSchur", vexo::LinearSolverType::DenseSchur)
        .value("SparseSchur", vexo::LinearSolverType::SparseSchur)
        .value("IterativeSchur", vexo::LinearSolverType::IterativeSchur);
    py::enum_<vexo::PreconditionerType>(m, "PreconditionerType", "The preconditioner of Cgnr.")
        .value("Jacobi", vexo::PreconditionerType::Jacobi)
        .value("BlockJacobi", vexo::PreconditionerType::BlockJacobi)
        .value("SchurJacobi", vexo::PreconditionerType::SchurJacobi);
    py::enum_<vexo::TerminationType>(m, "TerminationType", "How a solve ended.")
        .value("Convergence", vexo::TerminationType::Convergence)
        .value("NoConvergence", vexo::TerminationType::NoConvergence)
        .value("Failure", vexo::TerminationType::Failure)
        .value("UserStopped", vexo::TerminationType::UserStopped);
    // Must precede PythonCost, whose constructor has Central as a default.
    py::enum_<vexo::NumericDiffMethod>(m, "NumericDiffMethod", "How PythonCost differences without jac.")
        .value("Central", vexo::NumericDiffMethod::Central)
        .value("Forward", vexo::NumericDiffMethod::Forward);
    // Must precede covariance(), which has SparseCholesky as a default.
    py::enum_<vexo::CovarianceAlgorithm>(m, "CovarianceAlgorithm", "How covariance() inverts J^T J.")
        .value("SparseCholesky", vexo::CovarianceAlgorithm::SparseCholesky)
        .value("DensePseudoInverse", vexo::CovarianceAlgorithm::DensePseudoInverse);

    // Costs.
    py::class_<vexo::CostFunction, CostPtr>(
        m, "CostFunction", "A residual's cost: the base of PythonCost and the built-in residuals.")
        .def_property_readonly("num_residuals", &vexo::CostFunction::numResiduals)
        .def_property_readonly("parameter_block_sizes", &vexo::CostFunction::parameterBlockSizes)
        .def_property_readonly("serial_evaluation", &vexo::CostFunction::serialEvaluation,
                               "True when evaluate() runs on one thread at a time (a PythonCost).")
        .def(
            "evaluate",
            [](vexo::CostFunction const& c, py::args blocks, bool jacobians) -> py::object {
                std::vector<int> const& sizes = c.parameterBlockSizes();
                // Checked first, because the loop below indexes blocks by the cost's own sizes.
                if (blocks.size() != sizes.size())
                    throw std::invalid_argument("evaluate: " + std::to_string(blocks.size()) +
                                                " blocks given, the cost expects " +
                                                std::to_string(sizes.size()));
                // Copies of the arguments, so the cost can run without the GIL and nobody's arrays
                // are written. When x grows, its inner vectors are moved and keep their buffers,
                // so the pointers already in px stay good.
                std::vector<std::vector<double>> x;
                std::vector<double const*> px;
                for (std::size_t b = 0; b < sizes.size(); ++b) {
                    x.push_back(vectorOf(blocks[b], static_cast<std::size_t>(sizes[b]), "evaluate"));
                    px.push_back(x.back().data());
                }
                int const nr = c.numResiduals();
                py::array_t<double> r(nr);
                std::vector<py::array_t<double>> J;
                std::vector<double*> pj;
                // With jacobians false the loop does not run at all; J and pj stay empty and null
                // is passed on.
                for (std::size_t b = 0; jacobians && b < sizes.size(); ++b) {
                    // Row-major (residuals, size), the layout in which the costs write. The cost
                    // fills the NumPy memory directly, so nothing is copied afterwards.
                    J.emplace_back(std::vector<py::ssize_t>{nr, sizes[b]});
                    pj.push_back(J.back().mutable_data());
                }
                bool ok;
                double* rp = r.mutable_data();
                // A serial cost may run Python code, so the GIL is kept for it. Any other cost
                // works on the C++ copies and on buffers whose addresses were fetched beforehand,
                // so it can run without it.
                if (c.serialEvaluation()) {
                    ok = c.evaluate(px.data(), rp, jacobians ? pj.data() : nullptr);
                } else {
                    py::gil_scoped_release nogil;
                    ok = c.evaluate(px.data(), rp, jacobians ? pj.data() : nullptr);
                }
                // On failure the arrays may be half filled and are dropped.
                if (!ok) return py::none();
                if (!jacobians) return std::move(r);
                return py::make_tuple(r, py::cast(J));
            },
            py::arg("jacobians") = false,
            "evaluate(*blocks, jacobians=False): the residuals (num_residuals,) at the given blocks, with\n"
            "jacobians=True a tuple (residuals, [d r / d block (num_residuals, size), ...]) in the blocks'\n"
            "stored coordinates; None when the cost fails there (outside its domain, or not finite).");

    py::class_<PyCost, vexo::CostFunction, std::shared_ptr<PyCost>>(
        m, "PythonCost",
        "A residual written in Python: fun(*blocks) -> num_residuals numbers (None: outside its domain,\n"
        "the step is rejected), each block a fresh 1-D float64 array.  jac(*blocks) gives the\n"
        "Jacobian as a list of (num_residuals, size) arrays, one per block, or one\n"
        "(num_residuals, sum of sizes) array; without jac it is differenced as NumericDiffCostFunction\n"
        "does (central by default, the same steps, the same bits).  Non-finite residuals or Jacobians\n"
        "make the evaluation fail, as in C++.  A problem holding a PythonCost evaluates its residual\n"
        "blocks serially on the calling thread under the GIL whatever vexo.set_threads says (the\n"
        "linear algebra still uses the library's threads); an exception raised in fun or jac ends\n"
        "the solve and propagates unchanged.")
        .def(py::init([](py::object fun, int num_residuals, std::vector<int> sizes, py::object jac,
                         vexo::NumericDiffMethod method, double relative_step) {
                 // Tested at construction, so that a wrong argument is reported here and not from
                 // within a later solve.
                 if (!PyCallable_Check(fun.ptr())) throw py::type_error("PythonCost: fun must be callable");
                 if (!jac.is_none() && !PyCallable_Check(jac.ptr()))
                     throw py::type_error("PythonCost: jac must be callable or None");
                 vexo::NumericDiffOptions o;
                 o.method = method;
                 o.relativeStep = relative_step;
                 // The PyCost constructor does the remaining check, that of relative_step, and
                 // replaces 0 by the default of the method.
                 return std::make_shared<PyCost>(std::move(fun), std::move(jac), num_residuals,
                                                 std::move(sizes), o);
             }),
             py::arg("fun"), py::arg("num_residuals"), py::arg("parameter_block_sizes"),
             py::arg("jac") = py::none(), py::arg("method") = vexo::NumericDiffMethod::Central,
             py::arg("relative_step") = 0.0);

    py::class_<vexo::BalReprojectionError, vexo::CostFunction, std::shared_ptr<vexo::BalReprojectionError>>(
        m, "BalReprojectionError",
        "The BAL reprojection error of the observation (x, y) over a camera (9) and a point (3), with\n"
        "analytic derivatives, in C++.")
        .def(py::init<double, double>(), py::arg("x"), py::arg("y"));

    using PoseCost = vexo::AutoDiffCostFunction<vexo::RelativePoseError, 6, 7, 7>;
    py::class_<PoseCost, vexo::CostFunction, std::shared_ptr<PoseCost>>(
        m, "RelativePoseError",
        "The pose-graph edge residual over the poses (t, q_w, q_x, q_y, q_z) of vertices a and b,\n"
        "automatic derivatives, in C++.")
        .def(py::init([](py::handle measurement, py::handle information) {
                 vexo::PoseGraphEdge e;
                 std::vector<double> mv = vectorOf(measurement, 7, "RelativePoseError: measurement");
                 std::copy(mv.begin(), mv.end(), e.measurement);
                 // This conversion serves only to learn the size, which selects one of the two
                 // accepted forms; the values are read again below.
                 Array inf = Array::ensure(information);
                 if (!inf) throw py::type_error("RelativePoseError: information must be numbers");
                 if (inf.size() == 36) {
                     std::vector<double> full = vectorOf(information, 36, "RelativePoseError: information");
                     // k counts the upper triangle row by row while 6 * i + j walks the full
                     // matrix: (1, 1) takes full[7] to slot 6 and (5, 5) takes full[35] to slot
                     // 20, the last of 21. Entries below the diagonal are ignored, so an
                     // asymmetric matrix raises no error here.
                     for (int i = 0, k = 0; i < 6; i++)
                         for (int j = i; j < 6; j++, k++)
                             e.information[k] = full[static_cast<std::size_t>(6 * i + j)];
                 } else {
                     // Any size other than 36 ends up here, so the error for a wrong one asks for
                     // 21 numbers.
                     std::vector<double> up = vectorOf(information, 21, "RelativePoseError: information");
                     std::copy(up.begin(), up.end(), e.information);
                 }
                 return std::make_shared<PoseCost>(vexo::RelativePoseError(e));
             }),
             py::arg("measurement"), py::arg("information"),
             "measurement (7,) the measured T_a^-1 T_b; information the 6x6 matrix (its upper triangle\n"
             "is used) or its upper triangle row by row (21,).  ValueError unless positive definite.");

    // Losses.
    py::class_<vexo::LossFunction, LossPtr>(m, "LossFunction", "A robust loss rho(s) of s = |r|^2.")
        .def(
            "evaluate",
            [](vexo::LossFunction const& l, double s) {
                // The loss writes its value and the first two derivatives into these three slots.
                double rho[3];
                l.evaluate(s, rho);
                return py::make_tuple(rho[0], rho[1], rho[2]);
            },
            py::arg("s"), "(rho(s), rho'(s), rho''(s)).");
    bindLoss<vexo::TrivialLoss>(m, "TrivialLoss", "rho(s) = s (what loss=None means).");
    bindLoss<vexo::HuberLoss, double>(m, "HuberLoss",
                                      "Huber of scale a: s for s <= a^2, 2 a sqrt(s) - a^2 beyond.");
    bindLoss<vexo::SoftLOneLoss, double>(m, "SoftLOneLoss", "2 a^2 (sqrt(1 + s/a^2) - 1).");
    bindLoss<vexo::CauchyLoss, double>(m, "CauchyLoss", "a^2 log(1 + s/a^2).");
    bindLoss<vexo::ArctanLoss, double>(m, "ArctanLoss", "a atan(s/a).");
    bindLoss<vexo::TukeyLoss, double>(m, "TukeyLoss", "Tukey's biweight of scale a.");
    py::class_<vexo::ScaledLoss, vexo::LossFunction, std::shared_ptr<vexo::ScaledLoss>>(
        m, "ScaledLoss", "k rho(s) (rho None: k s).")
        .def(py::init<std::shared_ptr<vexo::LossFunction const>, double>(), py::arg("rho"), py::arg("k"));

    // Manifolds.
    py::class_<vexo::Manifold, ManifoldPtr>(m, "Manifold", "A parameter block's manifold (x [+] delta).")
        .def("ambient_size", &vexo::Manifold::ambientSize)
        .def("tangent_size", &vexo::Manifold::tangentSize)
        .def(
            "plus",
            [](vexo::Manifold const& M, py::handle x, py::handle delta) -> py::object {
                // x has the ambient size and delta the tangent size, which can differ: a unit
                // quaternion takes 4 and 3 numbers. The result has the ambient size again.
                auto const a = static_cast<std::size_t>(M.ambientSize());
                std::vector<double> xv = vectorOf(x, a, "plus: x");
                std::vector<double> dv =
                    vectorOf(delta, static_cast<std::size_t>(M.tangentSize()), "plus: delta");
                py::array_t<double> out(static_cast<py::ssize_t>(a));
                // When plus fails, the array may hold anything and is dropped for None.
                if (!M.plus(xv.data(), dv.data(), out.mutable_data())) return py::none();
                return std::move(out);
            },
            py::arg("x"), py::arg("delta"), "x [+] delta, None when it cannot be formed.")
        .def(
            "plus_jacobian",
            [](vexo::Manifold const& M, py::handle x) -> py::object {
                std::vector<double> xv =
                    vectorOf(x, static_cast<std::size_t>(M.ambientSize()), "plus_jacobian");
                // One row per ambient and one column per tangent coordinate, so 4 x 3 for a
                // quaternion.
                py::array_t<double> out(std::vector<py::ssize_t>{M.ambientSize(), M.tangentSize()});
                if (!M.plusJacobian(xv.data(), out.mutable_data())) return py::none();
                return std::move(out);
            },
            py::arg("x"), "d(x [+] delta)/d delta at 0 (ambient x tangent), None on failure.");
    bindManifold<vexo::EuclideanManifold>(m, "EuclideanManifold", "R^n.").def(py::init<int>(), py::arg("n"));
    bindManifold<vexo::QuaternionManifold>(m, "QuaternionManifold",
                                           "Unit quaternions (w, x, y, z): exp(delta) q, tangent 3.")
        .def(py::init<>());
    bindManifold<vexo::EigenQuaternionManifold>(m, "EigenQuaternionManifold",
                                                "Unit quaternions stored (x, y, z, w), scalar last.")
        .def(py::init<>());
    bindManifold<vexo::RotationVectorManifold>(m, "RotationVectorManifold",
                                               "SO(3) as a rotation vector: log(exp(delta) exp(r)).")
        .def(py::init<>());
    bindManifold<vexo::SE3Manifold>(m, "SE3Manifold",
                                    "SE(3) stored (t, q_w, q_x, q_y, q_z), tangent the twist.")
        .def(py::init<>());
    bindManifold<vexo::SphereManifold>(m, "SphereManifold", "The sphere |x| = const in R^n, tangent n - 1.")
        .def(py::init<int>(), py::arg("n"));
    bindManifold<vexo::SubsetManifold>(m, "SubsetManifold", "R^n with the given coordinates held fixed.")
        .def(py::init<int, std::vector<int> const&>(), py::arg("n"), py::arg("constant_indices"));
    bindManifold<vexo::ProductManifold>(m, "ProductManifold", "The product of manifolds, block by block.")
        .def(py::init([](std::vector<ManifoldPtr> const& f) {
                 // A vector of shared_ptr<Manifold> does not convert to one of shared_ptr<Manifold
                 // const>, though each element does. The copies share ownership, so the factors
                 // outlive their Python names.
                 std::vector<std::shared_ptr<vexo::Manifold const>> c(f.begin(), f.end());
                 return std::make_shared<vexo::ProductManifold>(std::move(c));
             }),
             py::arg("factors"));

    // Options and summaries.
    py::class_<PySolverOptions> so(m, "SolverOptions",
                                   "Settings of the solve (the C++ SolverOptions, fields in snake_case);\n"
                                   "SolverOptions(**fields) sets any of them.");
    // Starts from the defaults and applies the keywords one at a time. Two names are handled here
    // because they hold Python objects; all others go through the table that field() fills. The
    // table is read when Python calls this, so the fields can be registered after it.
    so.def(py::init([](py::kwargs kw) {
        PySolverOptions o;
        for (auto item : kw) {
            std::string const k = py::str(item.first);
            if (k == "elimination_blocks") {
                // A list is stored as it is, so later changes to it show up in the options; any
                // other iterable, a generator for example, is run through once and made into a
                // list.
                o.elimination = py::list(py::reinterpret_borrow<py::iterable>(item.second));
                continue;
            }
            if (k == "callback") {
                o.callback = py::reinterpret_borrow<py::object>(item.second);
                continue;
            }
            auto it = optionSetters().find(k);
            // A misspelt option raises TypeError, as an unknown keyword does in Python, and is not
            // silently dropped.
            if (it == optionSetters().end()) throw py::type_error("SolverOptions: no field " + k);
            it->second(o, item.second);
        }
        return o;
    }));
    // From here on each line creates both the property and the keyword of the same name.
    field(so, "trust_region_strategy", &vexo::SolverOptions::trustRegionStrategy,
          "LevenbergMarquardt or Dogleg.");
    field(so, "linear_solver_type", &vexo::SolverOptions::linearSolverType, "See LinearSolverType.");
    field(so, "preconditioner_type", &vexo::SolverOptions::preconditionerType, "For Cgnr.");
    field(so, "sparse_cholesky_method", &vexo::SolverOptions::sparseCholeskyMethod,
          "SparseCholesky.Method; simplicial keeps the same bits on every machine.");
    field(so, "max_num_iterations", &vexo::SolverOptions::maxNumIterations, "Iterations after the start.");
    field(so, "max_solver_time_in_seconds", &vexo::SolverOptions::maxSolverTimeInSeconds, "Wall-time limit.");
    field(so, "function_tolerance", &vexo::SolverOptions::functionTolerance, "|cost change| <= tol * cost.");
    field(so, "gradient_tolerance", &vexo::SolverOptions::gradientTolerance,
          "Projected gradient's max-norm.");
    field(so, "parameter_tolerance", &vexo::SolverOptions::parameterTolerance, "|step| <= tol (|x| + tol).");
    field(so, "initial_trust_region_radius", &vexo::SolverOptions::initialTrustRegionRadius, "> 0.");
    field(so, "max_trust_region_radius", &vexo::SolverOptions::maxTrustRegionRadius,
          ">= the initial radius.");
    field(so, "min_trust_region_radius", &vexo::SolverOptions::minTrustRegionRadius, "Converged below it.");
    field(so, "min_relative_decrease", &vexo::SolverOptions::minRelativeDecrease, "Acceptance ratio.");
    field(so, "min_lm_diagonal", &vexo::SolverOptions::minLmDiagonal, "LM: D^T D clamp.");
    field(so, "max_lm_diagonal", &vexo::SolverOptions::maxLmDiagonal, "LM: D^T D clamp.");
    field(so, "max_num_consecutive_invalid_steps", &vexo::SolverOptions::maxNumConsecutiveInvalidSteps,
          "Failure after more invalid steps in a row.");
    field(so, "jacobi_scaling", &vexo::SolverOptions::jacobiScaling, "Scale columns by 1/(1 + |column|).");
    field(so, "min_linear_solver_iterations", &vexo::SolverOptions::minLinearSolverIterations,
          "Cgnr and Lsqr.");
    field(so, "max_linear_solver_iterations", &vexo::SolverOptions::maxLinearSolverIterations,
          "Cgnr and Lsqr.");
    field(so, "eta", &vexo::SolverOptions::eta, "Cgnr and IterativeSchur: |r| <= eta |r0|.");
    field(so, "minimizer_progress_to_stdout", &vexo::SolverOptions::minimizerProgressToStdout,
          "One line per iteration on standard output.");
    // These two are written out since their values live beside the C++ options, not in them. The
    // getter returns the stored list itself, so options.elimination_blocks.append(x) takes effect
    // at the next solve.
    so.def_property(
          "elimination_blocks", [](PySolverOptions const& o) { return o.elimination; },
          [](PySolverOptions& o, py::iterable v) { o.elimination = py::list(v); },
          "The Schur solvers' eliminated blocks (arrays of the problem); empty: found automatically.")
        .def_property(
            "callback", [](PySolverOptions const& o) { return o.callback; },
            [](PySolverOptions& o, py::object f) { o.callback = std::move(f); },
            "callback(IterationSummary) after every iteration, the arrays at the last accepted point;\n"
            "returning False ends the solve (UserStopped); its exception propagates.");

    // Read-only, as is Summary: both report what has happened, and changing them could not
    // influence a solve.
    py::class_<vexo::IterationSummary>(m, "IterationSummary", "What one iteration did.")
        .def_readonly("iteration", &vexo::IterationSummary::iteration)
        .def_readonly("cost", &vexo::IterationSummary::cost)
        .def_readonly("cost_change", &vexo::IterationSummary::costChange)
        .def_readonly("gradient_max_norm", &vexo::IterationSummary::gradientMaxNorm)
        .def_readonly("step_norm", &vexo::IterationSummary::stepNorm)
        .def_readonly("relative_decrease", &vexo::IterationSummary::relativeDecrease)
        .def_readonly("trust_region_radius", &vexo::IterationSummary::trustRegionRadius)
        .def_readonly("step_is_valid", &vexo::IterationSummary::stepIsValid)
        .def_readonly("step_is_successful", &vexo::IterationSummary::stepIsSuccessful)
        .def_readonly("linear_solver_iterations", &vexo::IterationSummary::linearSolverIterations)
        .def_readonly("iteration_time_in_seconds", &vexo::IterationSummary::iterationTimeInSeconds)
        .def_readonly("cumulative_time_in_seconds", &vexo::IterationSummary::cumulativeTimeInSeconds);

    py::class_<vexo::SolverSummary>(m, "Summary", "What the solve did (the C++ SolverSummary).")
        .def_readonly("initial_cost", &vexo::SolverSummary::initialCost)
        .def_readonly("final_cost", &vexo::SolverSummary::finalCost)
        .def_readonly("num_successful_steps", &vexo::SolverSummary::numSuccessfulSteps)
        .def_readonly("num_unsuccessful_steps", &vexo::SolverSummary::numUnsuccessfulSteps)
        .def_readonly("num_invalid_steps", &vexo::SolverSummary::numInvalidSteps)
        .def_readonly("iterations", &vexo::SolverSummary::iterations)
        .def_readonly("termination_type", &vexo::SolverSummary::terminationType)
        .def_readonly("message", &vexo::SolverSummary::message)
        .def_readonly("num_parameter_blocks", &vexo::SolverSummary::numParameterBlocks)
        .def_readonly("num_parameters", &vexo::SolverSummary::numParameters)
        .def_readonly("num_effective_parameters", &vexo::SolverSummary::numEffectiveParameters)
        .def_readonly("num_residual_blocks", &vexo::SolverSummary::numResidualBlocks)
        .def_readonly("num_residuals", &vexo::SolverSummary::numResiduals)
        .def_readonly("trust_region_strategy", &vexo::SolverSummary::trustRegionStrategy)
        .def_readonly("linear_solver_type", &vexo::SolverSummary::linearSolverType)
        .def_readonly("preprocessor_time_in_seconds", &vexo::SolverSummary::preprocessorTimeInSeconds)
        .def_readonly("residual_evaluation_time_in_seconds",
                      &vexo::SolverSummary::residualEvaluationTimeInSeconds)
        .def_readonly("linear_solver_time_in_seconds", &vexo::SolverSummary::linearSolverTimeInSeconds)
        .def_readonly("minimizer_time_in_seconds", &vexo::SolverSummary::minimizerTimeInSeconds)
        .def_readonly("total_time_in_seconds", &vexo::SolverSummary::totalTimeInSeconds)
        .def("is_solution_usable", &vexo::SolverSummary::isSolutionUsable)
        .def("brief_report", &vexo::SolverSummary::briefReport, doc::Summary_brief_report)
        .def("full_report", &vexo::SolverSummary::fullReport, doc::Summary_full_report)
        .def("__repr__", &vexo::SolverSummary::briefReport);

    // The problem.
    py::class_<PyResidualBlock>(m, "ResidualBlock",
                                "The handle of a residual block (add_residual_block's result).");

    py::class_<PyProblem>(
        m, "Problem",
        "Residual blocks over parameter blocks.  A parameter block is a writable contiguous float64\n"
        "NumPy array: the problem works on its memory (it keeps the array alive) and the solution is\n"
        "written into it.  Blocks are named by their arrays (by the memory they start at).")
        .def(py::init<>())
        .def(
            "add_parameter_block",
            [](PyProblem& p, py::handle x, ManifoldPtr manifold) {
                // The problem is changed first and the array recorded after it, so a refused block
                // leaves no entry in arrays.
                Block b = blockOf(x);
                p.problem.addParameterBlock(b.x, b.size, manifold);
                p.keep(x, b);
            },
            py::arg("x"), py::arg("manifold") = nullptr, doc::Problem_add_parameter_block)
        .def(
            "add_residual_block",
            [](PyProblem& p, CostPtr cost, LossPtr loss, py::args blocks) {
                std::vector<Block> bs;
                std::vector<double*> ptrs;
                // Every array is checked before the problem is touched, so one bad block cannot
                // leave a half-added residual.
                for (py::handle a : blocks) {
                    bs.push_back(blockOf(a));
                    ptrs.push_back(bs.back().x);
                }
                // Compares the sizes of blocks that are new to the problem, in order to name the
                // offending argument by its position. Blocks the problem already knows, a missing
                // cost and a wrong number of blocks are left to addResidualBlock. The count must
                // match first, because the loop indexes both lists by k.
                if (cost && ptrs.size() == cost->parameterBlockSizes().size())
                    for (std::size_t k = 0; k < bs.size(); ++k)
                        if (!p.problem.hasParameterBlock(bs[k].x) &&
                            bs[k].size != cost->parameterBlockSizes()[k])
                            throw std::invalid_argument("add_residual_block: block " + std::to_string(k) +
                                                        " holds " + std::to_string(bs[k].size) +
                                                        " numbers, the cost function expects " +
                                                        std::to_string(cost->parameterBlockSizes()[k]));
                // The references are taken only after this call has succeeded. Until then the
                // caller's arguments keep the arrays alive.
                vexo::ResidualBlockId id = p.problem.addResidualBlock(cost, loss, ptrs);
                for (std::size_t k = 0; k < bs.size(); ++k) p.keep(blocks[k], bs[k]);
                // Marks the problem as one that calls Python, which makes its later solves keep
                // the GIL.
                if (cost->serialEvaluation()) p.pythonBlocks.insert(id);
                return PyResidualBlock{id};
            },
            py::arg("cost"), py::arg("loss"), doc::Problem_add_residual_block)
        .def(
            "remove_residual_block",
            [](PyProblem& p, PyResidualBlock const& r) {
                // If this throws, the id stays recorded. Erasing an id that was never recorded, as
                // for a C++ cost, does nothing.
                p.problem.removeResidualBlock(r.id);
                p.pythonBlocks.erase(r.id);
            },
            py::arg("block"), doc::Problem_remove_residual_block)
        .def(
            "remove_parameter_block",
            [](PyProblem& p, py::handle x) {
                // The order matters: the problem drops its pointer, prune forgets the residual
                // blocks that went with it, and only then is the reference to the array given up.
                // Released earlier, the memory could be gone while the problem still pointed to
                // it.
                Block b = blockOf(x);
                p.problem.removeParameterBlock(b.x);
                p.prune();
                p.arrays.erase(b.x);
            },
            py::arg("x"), doc::Problem_remove_parameter_block)
        .def(
            "set_parameter_block_constant",
            [](PyProblem& p, py::handle x) { p.problem.setParameterBlockConstant(blockOf(x).x); },
            py::arg("x"), doc::Problem_set_parameter_block_constant)
        .def(
            "set_parameter_block_variable",
            [](PyProblem& p, py::handle x) { p.problem.setParameterBlockVariable(blockOf(x).x); },
            py::arg("x"), doc::Problem_set_parameter_block_variable)
        .def(
            "is_parameter_block_constant",
            [](PyProblem const& p, py::handle x) { return p.problem.isParameterBlockConstant(blockOf(x).x); },
            py::arg("x"), doc::Problem_is_parameter_block_constant)
        .def(
            "set_manifold",
            [](PyProblem& p, py::handle x, ManifoldPtr manifold) {
                // Only the address is used, so any array that starts at the block's first number
                // names it, whatever its shape. It still has to pass all the checks of blockOf.
                p.problem.setManifold(blockOf(x).x, manifold);
            },
            py::arg("x"), py::arg("manifold"), doc::Problem_set_manifold)
        .def(
            "set_parameter_lower_bound",
            [](PyProblem& p, py::handle x, int i, double v) {
                // i counts through the flattened block: in a (3, 3) array, row 1 and column 2 are
                // index 5.
                p.problem.setParameterLowerBound(blockOf(x).x, i, v);
            },
            py::arg("x"), py::arg("index"), py::arg("lower"), doc::Problem_set_parameter_lower_bound)
        .def(
            "set_parameter_upper_bound",
            [](PyProblem& p, py::handle x, int i, double v) {
                p.problem.setParameterUpperBound(blockOf(x).x, i, v);
            },
            py::arg("x"), py::arg("index"), py::arg("upper"), doc::Problem_set_parameter_upper_bound)
        .def(
            "parameter_lower_bound",
            [](PyProblem const& p, py::handle x, int i) {
                // Queries go through blockOf as well, so a read-only or non-contiguous array
                // raises here even though nothing would be written.
                return p.problem.parameterLowerBound(blockOf(x).x, i);
            },
            py::arg("x"), py::arg("index"))
        .def(
            "parameter_upper_bound",
            [](PyProblem const& p, py::handle x, int i) {
                return p.problem.parameterUpperBound(blockOf(x).x, i);
            },
            py::arg("x"), py::arg("index"))
        .def(
            "has_parameter_block",
            [](PyProblem const& p, py::handle x) { return p.problem.hasParameterBlock(blockOf(x).x); },
            py::arg("x"))
        .def(
            "parameter_block_size",
            [](PyProblem const& p, py::handle x) { return p.problem.parameterBlockSize(blockOf(x).x); },
            py::arg("x"))
        .def(
            "parameter_block_tangent_size",
            [](PyProblem const& p, py::handle x) {
                return p.problem.parameterBlockTangentSize(blockOf(x).x);
            },
            py::arg("x"))
        .def("num_parameter_blocks", [](PyProblem const& p) { return p.problem.numParameterBlocks(); })
        .def("num_parameters", [](PyProblem const& p) { return p.problem.numParameters(); })
        .def("num_residual_blocks", [](PyProblem const& p) { return p.problem.numResidualBlocks(); })
        .def("num_residuals", [](PyProblem const& p) { return p.problem.numResiduals(); })
        .def(
            "evaluate",
            [](PyProblem& p, bool jacobian) -> py::object {
                double cost = 0.0;
                std::vector<double> r, g;
                // A placeholder for evaluate to replace. It is handed over only when the Jacobian
                // is wanted; a null pointer means that it is not.
                vexo::SparseMatrix J(1, 1, 1);
                bool ok;
                // The same rule as in solveProblem: the GIL is kept only when a residual calls
                // Python.
                if (p.callsPython()) {
                    ok = p.problem.evaluate(&cost, &r, &g, jacobian ? &J : nullptr);
                } else {
                    py::gil_scoped_release nogil;
                    ok = p.problem.evaluate(&cost, &r, &g, jacobian ? &J : nullptr);
                }
                if (!ok) return py::none();
                // Takes over the buffers of J, so a large Jacobian is not copied on its way to
                // SciPy.
                py::object jac = jacobian ? toScipy(std::move(J)) : py::none();
                // These arrays are given no owner, so pybind11 copies r and g, which end with this
                // function.
                return py::make_tuple(cost, py::array_t<double>(static_cast<py::ssize_t>(r.size()), r.data()),
                                      py::array_t<double>(static_cast<py::ssize_t>(g.size()), g.data()), jac);
            },
            py::arg("jacobian") = true, doc::Problem_evaluate)
        .def(
            "solve",
            [](PyProblem& p, PySolverOptions const* o) {
                // Both forms of the conditional make a temporary that lives until the solve has
                // returned. With options given it is a copy with its own reference to the
                // callback, so assigning options.callback from within the callback does not affect
                // the running solve.
                return solveProblem(o ? *o : PySolverOptions(), p);
            },
            py::arg("options") = nullptr, doc::Problem_solve);

    // vexo.solve(options, problem), as C++ calls it; before the dense solve(A, b).
    m.def(
        "solve", [](PySolverOptions const& o, PyProblem& p) { return solveProblem(o, p); },
        py::arg("options"), py::arg("problem"), py::prepend(), doc::nlls_solve);

    m.def(
        "covariance",
        [](PyProblem const& p, py::iterable blocks, vexo::CovarianceAlgorithm algorithm, double min_rcond) {
            std::vector<double const*> ptrs;
            // The addresses only name blocks of the problem, which keeps their memory alive
            // itself. So blocks may be a generator whose arrays vanish after this loop.
            for (py::handle b : blocks) ptrs.push_back(blockOf(b).x);
            vexo::CovarianceOptions o;
            o.algorithm = algorithm;
            o.minReciprocalConditionNumber = min_rcond;
            // Declared outside the branches so that the conversion to NumPy below happens with the
            // GIL held.
            vexo::Matrix C;
            if (p.callsPython()) {
                C = vexo::covariance(p.problem, ptrs, o);
            } else {
                py::gil_scoped_release nogil;
                C = vexo::covariance(p.problem, ptrs, o);
            }
            return toNumpy(C);
        },
        py::arg("problem"), py::arg("blocks"),
        py::arg("algorithm") = vexo::CovarianceAlgorithm::SparseCholesky,
        py::arg("min_reciprocal_condition_number") = 1e-14, doc::covariance);

    // Bundle adjustment.
    PYBIND11_NUMPY_DTYPE(vexo::BalObservation, camera, point, x, y);
    // The shared_ptr holder fits the functions below that build a problem without the GIL and
    // return it by pointer, without copying its vectors. The observations getter relies on the
    // dtype registered just above.
    py::class_<vexo::BalProblem, std::shared_ptr<vexo::BalProblem>>(
        m, "BalProblem",
        "A BAL bundle-adjustment problem.  cameras (n, 9), points (m, 3) and observations (a structured\n"
        "array: camera, point, x, y) are views of its own arrays, which add_bal_problem makes the\n"
        "parameter blocks: a solve leaves its result there.")
        .def(py::init<>())
        .def(py::init([](py::handle cameras, py::handle points, py::handle observations) {
                 auto bal = std::make_shared<vexo::BalProblem>();
                 Array c = Array::ensure(cameras), p = Array::ensure(points), o = Array::ensure(observations);
                 if (!c || !p || !o) throw py::type_error("BalProblem: arrays of numbers expected");
                 // Only divisibility is checked, so flat arrays are accepted too: 18 camera
                 // numbers are two cameras, 20 are an error. It also keeps the loop over the
                 // observations, which reads four numbers at a time, inside ov.
                 if (c.size() % 9 || p.size() % 3 || o.size() % 4)
                     throw std::invalid_argument(
                         "BalProblem: cameras (n, 9), points (m, 3) and observations (k, 4) expected");
                 // Copies in row-major order. Later changes to the caller's arrays do not reach
                 // the problem, and a solve does not write into them.
                 bal->cameras = vectorOf(c, static_cast<std::size_t>(c.size()), "cameras");
                 bal->points = vectorOf(p, static_cast<std::size_t>(p.size()), "points");
                 std::vector<double> ov = vectorOf(o, static_cast<std::size_t>(o.size()), "observations");
                 for (std::size_t k = 0; k < ov.size(); k += 4) {
                     vexo::BalObservation b;
                     b.camera = static_cast<int>(ov[k]);
                     b.point = static_cast<int>(ov[k + 1]);
                     // The indices arrive as doubles. The cast drops a fraction, so comparing back
                     // finds it: 2.5 becomes 2, which differs, and observation k / 4 is named in
                     // the error.
                     if (b.camera != ov[k] || b.point != ov[k + 1])
                         throw std::invalid_argument("BalProblem: observation " + std::to_string(k / 4) +
                                                     ": indices must be whole numbers");
                     b.x = ov[k + 2];
                     b.y = ov[k + 3];
                     bal->observations.push_back(b);
                 }
                 return bal;
             }),
             py::arg("cameras"), py::arg("points"), py::arg("observations"),
             "From cameras (n, 9), points (m, 3) and observations (k, 4) rows (camera, point, x, y), copied.")
        .def_property_readonly("num_cameras", &vexo::BalProblem::numCameras)
        .def_property_readonly("num_points", &vexo::BalProblem::numPoints)
        .def_property_readonly(
            "num_observations",
            [](vexo::BalProblem const& b) { return static_cast<long>(b.observations.size()); })
        .def_property_readonly("cameras",
                               [](py::object self) {
                                   // self is taken as a Python object because the view needs it as
                                   // owner: the array then keeps the whole problem alive, even
                                   // when Python has dropped its other references.
                                   auto& b = self.cast<vexo::BalProblem&>();
                                   // Rows are 72 bytes apart with no gap, so bal.cameras[i] is a
                                   // contiguous float64 array over camera i, which the functions
                                   // of Problem accept as a block.
                                   return view(b.cameras.data(), b.numCameras(), 9, 9 * sizeof(double), self);
                               })
        .def_property_readonly("points",
                               [](py::object self) {
                                   auto& b = self.cast<vexo::BalProblem&>();
                                   // The same for the points, whose rows are 24 bytes apart.
                                   return view(b.points.data(), b.numPoints(), 3, 3 * sizeof(double), self);
                               })
        .def_property_readonly("observations", [](py::object self) {
            // Each element is a whole record, so observations["x"] is a strided view over one
            // field and assigning to it changes the problem.
            return recordView(self.cast<vexo::BalProblem&>().observations, self);
        });

    m.def(
        "read_bal",
        [](std::string const& path) {
            // path is already a C++ string and the result is a C++ object, so no Python is needed
            // while the file is read. The GIL is back before pybind11 wraps the pointer.
            py::gil_scoped_release nogil;
            return std::make_shared<vexo::BalProblem>(vexo::readBal(path));
        },
        py::arg("path"), doc::read_bal);
    m.def(
        "write_bal",
        [](std::string const& path, vexo::BalProblem const& b) {
            // b belongs to the Python argument, which the call holds until the file is written.
            py::gil_scoped_release nogil;
            vexo::writeBal(path, b);
        },
        py::arg("path"), py::arg("bal"), doc::write_bal);
    m.def(
        "add_bal_problem",
        [](py::object bal, PyProblem& p, double huber_scale, bool constant_intrinsics) {
            vexo::BalProblemOptions o;
            o.huberScale = huber_scale;
            o.constantIntrinsics = constant_intrinsics;
            // Makes parameter blocks out of memory inside bal. There is no single array to record
            // in arrays, so the whole object is kept instead.
            vexo::addBalProblem(bal.cast<vexo::BalProblem&>(), p.problem, o);
            // Done after the add, so that a failed one keeps nothing. bal is taken as a Python
            // object because a plain C++ reference could not be stored as an owner.
            p.owners.push_back(bal);
        },
        py::arg("bal"), py::arg("problem"), py::arg("huber_scale") = 0.0,
        py::arg("constant_intrinsics") = false, doc::add_bal_problem);
    m.def(
        "bal_rms_reprojection_error",
        [](vexo::BalProblem const& b) {
            py::gil_scoped_release nogil;
            return vexo::balRmsReprojectionError(b);
        },
        py::arg("bal"), doc::bal_rms_reprojection_error);
    m.def(
        "make_synthetic_bal",
        [](int num_cameras, int num_points, int min_views, int max_views, double pixel_sigma,
           double rotation_sigma, double translation_sigma, double point_sigma, std::uint64_t seed) {
            vexo::SyntheticBalOptions o;
            o.numCameras = num_cameras;
            o.numPoints = num_points;
            o.minViews = min_views;
            o.maxViews = max_views;
            o.pixelSigma = pixel_sigma;
            o.rotationSigma = rotation_sigma;
            o.translationSigma = translation_sigma;
            o.pointSigma = point_sigma;
            o.seed = seed;
            // All arguments are in o by now, so the generator can run while other Python threads
            // go on.
            py::gil_scoped_release nogil;
            return std::make_shared<vexo::BalProblem>(vexo::makeSyntheticBal(o));
        },
        py::arg("num_cameras") = 50, py::arg("num_points") = 10000, py::arg("min_views") = 2,
        py::arg("max_views") = 10, py::arg("pixel_sigma") = 0.5, py::arg("rotation_sigma") = 0.002,
        py::arg("translation_sigma") = 0.02, py::arg("point_sigma") = 0.02, py::arg("seed") = 1,
        doc::make_synthetic_bal);

    // Pose graphs.
    PYBIND11_NUMPY_DTYPE(vexo::PoseGraphVertex, id, pose, fixed);
    // The member names become the field names of the record, and array members become sub-arrays:
    // edges["measurement"] has shape (n, 7). Renaming a member in C++ would change what Python
    // code has to write.
    PYBIND11_NUMPY_DTYPE(vexo::PoseGraphEdge, from, to, measurement, information);
    py::class_<vexo::PoseGraph, std::shared_ptr<vexo::PoseGraph>>(
        m, "PoseGraph",
        "A 3-D pose graph.  vertices (id, pose[7], fixed) and edges (from, to, measurement[7],\n"
        "information[21]) are structured views of its own arrays; poses (n, 7) views the vertices'\n"
        "poses (t, q_w, q_x, q_y, q_z), which add_pose_graph makes the parameter blocks.")
        .def(py::init<>())
        .def_property_readonly(
            "vertices",
            [](py::object self) { return recordView(self.cast<vexo::PoseGraph&>().vertices, self); })
        .def_property_readonly(
            "edges", [](py::object self) { return recordView(self.cast<vexo::PoseGraph&>().edges, self); })
        .def_property_readonly("poses", [](py::object self) {
            auto& g = self.cast<vexo::PoseGraph&>();
            // An empty graph has no vertices[0], so null is passed along with zero rows. The
            // stride is the size of a whole vertex, which steps over id and fixed. With several
            // vertices poses as a whole is therefore not contiguous and no parameter block, while
            // a single row poses[i] is.
            return view(g.vertices.empty() ? nullptr : g.vertices[0].pose,
                        static_cast<py::ssize_t>(g.vertices.size()), 7, sizeof(vexo::PoseGraphVertex), self);
        });
    m.def(
        "read_g2o",
        [](std::string const& path) {
            // Reads without the GIL, as read_bal does.
            py::gil_scoped_release nogil;
            return std::make_shared<vexo::PoseGraph>(vexo::readG2o(path));
        },
        py::arg("path"), doc::read_g2o);
    m.def(
        "write_g2o",
        [](std::string const& path, vexo::PoseGraph const& g) {
            py::gil_scoped_release nogil;
            vexo::writeG2o(path, g);
        },
        py::arg("path"), py::arg("graph"), doc::write_g2o);
    m.def(
        "add_pose_graph",
        [](py::object graph, PyProblem& p) {
            // As in add_bal_problem, the blocks lie inside the graph's own vertices, so the graph
            // object is stored as their owner once the call has succeeded.
            vexo::addPoseGraph(graph.cast<vexo::PoseGraph&>(), p.problem);
            p.owners.push_back(graph);
        },
        py::arg("graph"), py::arg("problem"), doc::add_pose_graph);
    m.def(
        "make_sphere_pose_graph",
        [](int rings, int poses_per_ring, double radius, int loop_closure_width, double translation_sigma,
           double rotation_sigma, std::uint64_t seed) {
            vexo::SpherePoseGraphOptions o;
            o.rings = rings;
            o.posesPerRing = poses_per_ring;
            o.radius = radius;
            o.loopClosureWidth = loop_closure_width;
            o.translationSigma = translation_sigma;
            o.rotationSigma = rotation_sigma;
            o.seed = seed;
            // Nothing below touches a Python object, and the GIL is taken back before the result
            // is wrapped.
            py::gil_scoped_release nogil;
            return std::make_shared<vexo::PoseGraph>(vexo::makeSpherePoseGraph(o));
        },
        py::arg("rings") = 50, py::arg("poses_per_ring") = 50, py::arg("radius") = 50.0,
        py::arg("loop_closure_width") = 1, py::arg("translation_sigma") = 0.05,
        py::arg("rotation_sigma") = 0.01, py::arg("seed") = 1, doc::make_sphere_pose_graph);
}

}  // namespace vexo_py
