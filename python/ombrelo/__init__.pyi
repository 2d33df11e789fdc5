# Type stubs of the ombrelo module: shapes in the docstrings of ombrelo._ombrelo.
from typing import Iterator, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

class Mesh:
    def __init__(self, vertices: npt.ArrayLike, faces: npt.ArrayLike) -> None: ...
    @property
    def vertices(self) -> npt.NDArray[np.float32]: ...
    @property
    def faces(self) -> npt.NDArray[np.uint32]: ...
    def __iter__(self) -> Iterator[np.ndarray]: ...

MeshLike = Union[Mesh, Tuple[npt.ArrayLike, npt.ArrayLike]]
# A number, or its text as ombrelo-render takes it (ValueError when strtod does not read it all).
Threshold = Union[float, str]

def read_mesh(path: str) -> Mesh: ...
def read_hypotheses(path: str) -> npt.NDArray[np.float32]: ...
def heat_weights(
    scene: MeshLike, hypotheses: npt.ArrayLike, min_thres: Threshold, *, radius: float = 500.0
) -> npt.NDArray[np.float32]: ...
def heat_colours(
    scene: MeshLike,
    hypotheses: npt.ArrayLike,
    min_thres: Threshold,
    max_thres: Threshold = -1.0,
    *,
    radius: float = 500.0,
) -> npt.NDArray[np.uint8]: ...
def candidates(
    hypotheses: npt.ArrayLike, human: MeshLike, cand_thres: Threshold
) -> npt.NDArray[np.float32]: ...
def max_weights(
    scene: MeshLike, hypotheses: npt.ArrayLike, *, radius: float = 500.0
) -> npt.NDArray[np.float32]: ...
def survivors(hypotheses: npt.ArrayLike, human: MeshLike) -> npt.NDArray[np.float32]: ...
def read_annotations(path: str) -> npt.NDArray[np.float32]: ...

class Verdict:
    @property
    def metrics(self) -> np.ndarray: ...
    @property
    def survivors(self) -> npt.NDArray[np.float32]: ...
    @property
    def annotation(self) -> npt.NDArray[np.int64]: ...
    @property
    def missed(self) -> npt.NDArray[np.int64]: ...
    def missed_at(self, cand_thres: float) -> npt.NDArray[np.int64]: ...
    @property
    def average_precision(self) -> float: ...
    @property
    def best(self) -> Optional[int]: ...

def evaluate(
    hypotheses: npt.ArrayLike,
    human: MeshLike,
    annotations: npt.ArrayLike,
    match_tolerance: Optional[Tuple[float, float, float]] = None,
    match_angle: float = 0.7853981633974483,
) -> Verdict: ...
def render(
    scene: MeshLike,
    human: MeshLike,
    hypotheses: npt.ArrayLike,
    min_thres: Threshold,
    max_thres: Threshold,
    cand_thres: Threshold,
    *,
    view: Literal[1, 2, 3, 4] = 1,
    size: Tuple[int, int] = (640, 480),
    pose: Literal["front", "top"] = "front",
    legend: bool = False,
    radius: float = 500.0,
    annotations: Optional[npt.ArrayLike] = None,
    match_tolerance: Optional[Tuple[float, float, float]] = None,
    match_angle: float = 0.7853981633974483,
) -> npt.NDArray[np.uint8]: ...
def export(
    scene: MeshLike,
    human: MeshLike,
    hypotheses: npt.ArrayLike,
    min_thres: Threshold,
    max_thres: Threshold,
    cand_thres: Threshold,
    folder: str,
    *,
    views: Optional[Sequence[int]] = None,
    radius: float = 500.0,
    annotations: Optional[npt.ArrayLike] = None,
    match_tolerance: Optional[Tuple[float, float, float]] = None,
    match_angle: float = 0.7853981633974483,
) -> list[str]: ...
def write_html(
    scene: MeshLike,
    human: MeshLike,
    hypotheses: npt.ArrayLike,
    min_thres: Threshold,
    max_thres: Threshold,
    cand_thres: Threshold,
    path: str,
    *,
    arguments: Sequence[str] = (),
    radius: float = 500.0,
    annotations: npt.ArrayLike | None = None,
) -> None: ...
def report(
    manifest: str,
    min_thres: Union[float, str],
    max_thres: Union[float, str],
    cand_thres: Union[float, str],
    out: str,
    client: object = None,
) -> list[Tuple[str, str]]: ...
def set_threads(n: int) -> None: ...
def threads() -> int: ...
def set_verbose(on: bool) -> None: ...
