import numpy as np
import pytest

EPS = np.finfo(float).eps


@pytest.fixture
def rng():
    return np.random.default_rng(29)
