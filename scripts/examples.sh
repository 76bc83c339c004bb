#!/bin/bash
# Installs what is missing, builds the library and its examples, runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build/examples -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=ON >/dev/null
cmake --build build/examples -j"$(nproc)"
for ex in build/examples/examples/example_*; do
    echo "== ${ex##*/example_}"
    OPENBLAS_NUM_THREADS=1 "$ex"
done
# The MPI example, when the MPI component was built (PETSc installed).
if [ -x build/examples/examples/mpi_lsqr ]; then
    echo "== mpi_lsqr (4 ranks)"
    OPENBLAS_NUM_THREADS=1 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader \
        mpirun -np 4 --oversubscribe build/examples/examples/mpi_lsqr
fi
