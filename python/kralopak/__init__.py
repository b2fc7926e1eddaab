"""KRALOPAK: a lossy codec for 8-bit mono sound, for numpy arrays and bytes.

    import numpy as np, kralopak
    sound = (np.sin(np.arange(8000) / 5) * 20000).astype(np.int16)
    stream = kralopak.encode(sound, qlev=4, qbit=8)
    back = kralopak.decode(stream)      # uint8 samples, 256 a block

    kralopak.write_file("tone.kpk", sound, 8000, qlev=4, qbit=8, tags={"title": "Tone"})
    f = kralopak.read_file("tone.kpk")  # f.samples (as many as went in), f.rate, f.tags

Sound of int16 or float samples, or with channels (frames by channels), is
mixed to mono and rounded to 8 bits as the kpk command does.
"""
import os
from typing import Optional, Union

from ._native import (BLOCK_SAMPLES, Decoder, Encoder, FileDecoder, FileEncoder, KpkFile, KpkFileError,
                      KralopakError, Stats, __version__, decode, decode_file, encode, encode_file, encode_with_stats,
                      report, sniff, stream_stats)

__all__ = ["BLOCK_SAMPLES", "Decoder", "Encoder", "FileDecoder", "FileEncoder", "KpkFile", "KpkFileError",
           "KralopakError", "Stats", "__version__", "decode", "decode_file", "encode", "encode_file",
           "encode_with_stats", "read_file", "report", "sniff", "stream_stats", "write_file"]


def write_file(path: Union[str, os.PathLike], samples, rate: int, qlev: int = 1, qbit: int = 4, effort: int = 1,
               threads: int = 0, pad: bool = True, tags: Optional[dict] = None) -> None:
    """Writes sound to a .kpk file at path: encode_file() with the same
    arguments, the file written only once it is whole. Raises as
    encode_file(), and OSError when the file cannot be written."""
    data = encode_file(samples, rate, qlev=qlev, qbit=qbit, effort=effort, threads=threads, pad=pad, tags=tags)
    with open(path, "wb") as f:
        f.write(data)


def read_file(path: Union[str, os.PathLike], threads: int = 0) -> KpkFile:
    """Reads the .kpk file at path: decode_file() of its bytes, a KpkFile
    with samples, rate, tags and settings. Raises as decode_file(), and
    OSError when the file cannot be read."""
    with open(path, "rb") as f:
        return decode_file(f.read(), threads=threads)
