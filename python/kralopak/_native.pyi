from typing import Any, Literal, TypedDict, Union

import numpy as np
import numpy.typing as npt

Samples = Union[npt.NDArray[np.uint8], npt.NDArray[np.int16], npt.NDArray[np.float32], npt.NDArray[np.float64],
                bytes, bytearray, memoryview]
Data = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]

__version__: str
BLOCK_SAMPLES: int

class KralopakError(Exception):
    status: int
    decoded: npt.NDArray[np.uint8] | None
    def __init__(self, message: str, status: int, decoded: npt.NDArray[np.uint8] | None = None) -> None: ...

class KpkFileError(KralopakError):
    problem: str
    offset: int | None
    segment: int | None
    def __init__(self, message: str, status: int, problem: str = "", offset: int | None = None,
                 segment: int | None = None) -> None: ...

class Stats:
    samples: int
    bytes_in: int
    bytes_out: int
    blocks: int
    depths: list[int]
    padded: int
    dropped: int
    m_min: int
    m_max: int
    max_error: int
    snr_db: float
    bits_per_sample: float

class Setting(TypedDict):
    qlev_lo: int
    qlev_hi: int
    qbit_lo: int
    qbit_hi: int
    efforts: list[int]
    bytes: int
    percent: float
    bits_per_sample: float
    max_error: int
    snr_db: float
    best: bool
    same_as_above: bool

def encode(samples: Samples, qlev: int = 1, qbit: int = 4, effort: int = 1, threads: int = 0,
           pad: bool = True) -> bytes: ...
def encode_with_stats(samples: Samples, qlev: int = 1, qbit: int = 4, effort: int = 1, threads: int = 0,
                      pad: bool = True) -> tuple[bytes, Stats]: ...
def decode(data: Data, threads: int = 1) -> npt.NDArray[np.uint8]: ...
def stream_stats(data: Data) -> Stats: ...
def report(samples: Samples, efforts: list[int] = [0, 1], threads: int = 0) -> list[Setting]: ...

# Encoder, Decoder, FileEncoder and FileDecoder take one call at a time: a
# call while another thread's is running raises RuntimeError.

class Encoder:
    def __init__(self, qlev: int = 1, qbit: int = 4, effort: int = 1, pad: bool = True) -> None: ...
    def encode(self, samples: Samples) -> bytes: ...
    def finish(self) -> bytes: ...

class Decoder:
    def __init__(self) -> None: ...
    def decode(self, data: Data) -> npt.NDArray[np.uint8]: ...
    def finish(self) -> None: ...

Tags = dict[str, str]

class KpkFile:
    samples: npt.NDArray[np.uint8]
    rate: int
    tags: Tags
    version: int
    qlev: int
    qbit: int
    effort: int
    header_bytes: int
    stream_bytes: int
    blocks: int

def encode_file(samples: Samples, rate: int, qlev: int = 1, qbit: int = 4, effort: int = 1, threads: int = 0,
                pad: bool = True, tags: Tags | None = None) -> bytes: ...
def decode_file(data: Data, threads: int = 0) -> KpkFile: ...
def sniff(data: Data) -> Literal["kpk", "bare", "damaged", "other"]: ...

class FileEncoder:
    def __init__(self, rate: int, qlev: int = 1, qbit: int = 4, effort: int = 1, pad: bool = True,
                 tags: Tags | None = None) -> None: ...
    def encode(self, samples: Samples) -> bytes: ...
    def finish(self) -> bytes: ...

class FileDecoder:
    def __init__(self) -> None: ...
    def decode(self, data: Data) -> npt.NDArray[np.uint8]: ...
    def finish(self) -> npt.NDArray[np.uint8]: ...
    rate: int | None
    qlev: int | None
    qbit: int | None
    effort: int | None
    tags: Tags | None
