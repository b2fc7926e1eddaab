"""The Python module against the command-line tools' bytes, its errors, and
its use from many threads. KRALOPAK_TOOL and KPK_TOOL name the built tools
(CMake sets them)."""
import math
import os
import subprocess
import threading
import wave

import numpy as np
import pytest

import kralopak

KRALOPAK = os.environ.get("KRALOPAK_TOOL", "kralopak")
KPK = os.environ.get("KPK_TOOL", "kpk")


def walk(n, seed=1, step=6):
    """A reflected random walk of 8-bit samples."""
    steps = np.random.default_rng(seed).integers(-step, step + 1, n)
    v, out = 128, np.empty(n, np.uint8)
    for i, s in enumerate(steps):
        v += int(s)
        v = -v if v < 0 else (510 - v if v > 255 else v)
        out[i] = v
    return out


def sine(n, period=40.0):
    return np.floor(128 + 115 * np.sin(2 * np.pi * np.arange(n) / period) + 0.5).astype(np.uint8)


def noise(n, seed=2):
    return np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8)


# Each signal a few chunks long and ending in a partial block.
N = 40 * 256 + 77
SIGNALS = {"walk": walk(N), "sine": sine(N), "noise": noise(N)}


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr.decode()
    return done


# --- The kralopak tool's bytes ------------------------------------------------

@pytest.mark.parametrize("name", SIGNALS)
@pytest.mark.parametrize("qlev,qbit", [(1, 4), (1, 1), (1, 8), (4, 8), (12, 5)])
def test_streams_and_samples_are_the_tools(tmp_path, name, qlev, qbit):
    sound = SIGNALS[name]
    (tmp_path / "in.raw").write_bytes(sound.tobytes())
    run([KRALOPAK, "e", "in.raw", "out.kpk", str(qlev), str(qbit)], tmp_path)
    run([KRALOPAK, "d", "out.kpk", "out.raw"], tmp_path)
    tool_stream = (tmp_path / "out.kpk").read_bytes()

    stream = kralopak.encode(sound, qlev=qlev, qbit=qbit, effort=0, pad=False)
    assert stream == tool_stream
    back = kralopak.decode(stream)
    assert back.dtype == np.uint8
    assert back.tobytes() == (tmp_path / "out.raw").read_bytes()
    # bytes in, bytes out: the same stream
    assert kralopak.encode(sound.tobytes(), qlev=qlev, qbit=qbit, effort=0, pad=False) == stream


def write_wav(path, frames, rate=8000):
    """A 16-bit PCM WAV file of an int16 array of frames by channels."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(frames.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.astype("<i2").tobytes())


def stereo16(n):
    """Two int16 channels with every low byte, odd sums and the extremes:
    rounding halves, mixing and clamping all show."""
    rng = np.random.default_rng(5)
    left = rng.integers(-32768, 32768, n)
    right = np.where(np.arange(n) % 7 == 0, left + 1, rng.integers(-32768, 32768, n))
    frames = np.stack([left, np.clip(right, -32768, 32767)], axis=1).astype(np.int16)
    frames[:4] = [[-32768, -32768], [32767, 32767], [128, 0], [-128, 0]]
    return frames


@pytest.mark.parametrize("effort", [0, 1])
def test_16_bit_stereo_is_mixed_and_rounded_as_kpk_does(tmp_path, effort):
    frames = stereo16(N)
    write_wav(tmp_path / "in.wav", frames)
    run([KPK, "encode", "--bare", "-q", "-t", "4", "-b", "6", "--effort", str(effort), "in.wav", "-o", "out.kpk"], tmp_path)
    assert kralopak.encode(frames, qlev=4, qbit=6, effort=effort) == (tmp_path / "out.kpk").read_bytes()
    # the same sound as floats, and as doubles, mixes the same
    as_float = frames.astype(np.float32) / 32768
    assert kralopak.encode(as_float, qlev=4, qbit=6, effort=effort) == (tmp_path / "out.kpk").read_bytes()
    assert kralopak.encode(as_float.astype(np.float64), qlev=4, qbit=6, effort=effort) == \
        (tmp_path / "out.kpk").read_bytes()


# Values in -1..1 and the 8-bit samples they become: halves round upwards,
# the ends clamp, NaN is the middle.
FLOAT_SAMPLES = [
    (-1.0, 0), (1.0, 255), (-3.0, 0), (7.5, 255), (0.0, 128), (float("nan"), 128),
    (0.5 / 128, 129), (-0.5 / 128, 128), (-1.5 / 128, 127), (0.49 / 128, 128), (127.0 / 128, 255),
]


def test_float_samples_become_8_bit_as_kpk_rounds():
    values = np.array([v for v, _ in FLOAT_SAMPLES] * 24, np.float32)[:256]
    expected = np.array([s for _, s in FLOAT_SAMPLES] * 24, np.uint8)[:256]
    assert kralopak.encode(values, qlev=3, qbit=8) == kralopak.encode(expected, qlev=3, qbit=8)
    # mono as one column, and two equal channels, mix to the same
    assert kralopak.encode(values.reshape(-1, 1), qlev=3, qbit=8) == kralopak.encode(expected, qlev=3, qbit=8)
    assert kralopak.encode(np.stack([values, values], 1), qlev=3, qbit=8) == kralopak.encode(expected, qlev=3, qbit=8)


def test_padding_completes_the_last_block_as_kpk_does(tmp_path):
    sound = SIGNALS["walk"]
    (tmp_path / "in.raw").write_bytes(sound.tobytes())
    run([KPK, "encode", "--bare", "-q", "--raw", "-t", "2", "-b", "8", "in.raw", "-o", "out.kpk"], tmp_path)
    stream = kralopak.encode(sound, qlev=2, qbit=8)
    assert stream == (tmp_path / "out.kpk").read_bytes()
    back = kralopak.decode(stream)
    assert len(back) == math.ceil(N / 256) * 256


# --- Statistics ------------------------------------------------------------------

def test_stats_are_the_coded_sounds():
    sound = SIGNALS["sine"]
    stream, st = kralopak.encode_with_stats(sound, qlev=6, qbit=5, threads=2)
    back = kralopak.decode(stream).astype(int)
    # the error over the input's samples, not the padding
    coded = sound.astype(int)
    err = back[:N] - coded
    assert st.bytes_out == len(stream) and st.bytes_in == N
    assert st.samples == len(back) and st.padded == len(back) - N and st.dropped == 0
    assert st.max_error == np.abs(err).max()
    assert st.snr_db == pytest.approx(10 * math.log10(((coded - 128) ** 2).sum() / (err ** 2).sum()))
    assert st.bits_per_sample == pytest.approx(8 * len(stream) / N)
    depths = [0] * 8
    at = 0
    while at < len(stream):
        depths[stream[at]] += 1
        at += 3 + 32 * (stream[at] + 1)
    assert st.depths == depths and st.blocks == sum(depths)
    info = kralopak.stream_stats(stream)
    assert info.depths == depths and info.samples == len(back) and (info.m_min, info.m_max) == (st.m_min, st.m_max)
    assert info.bits_per_sample == pytest.approx(8 * len(stream) / len(back))


QLEVS = [1, 2, 4, 8, 16, 32]  # the qlevs report runs


def test_report_is_kpk_reports(tmp_path):
    sound = SIGNALS["walk"][:20 * 256 + 9]
    (tmp_path / "in.raw").write_bytes(sound.tobytes())
    table = run([KPK, "report", "--raw", "--effort", "0,1,2", "in.raw"], tmp_path).stdout.decode().splitlines()
    rows = []
    for line in table:
        f = line.replace("*", " ").split()
        if len(f) == 8 and f[0][0].isdigit():
            rows.append((f[0], f[1], f[2], line.startswith("*"), f[4], int(f[6]), f[7]))
    settings = kralopak.report(sound, efforts=[0, 1, 2], threads=2)
    assert len(settings) == len(rows) > 0
    seen = set()
    for s, row in zip(settings, rows):
        span = lambda lo, hi: str(s[lo]) if s[lo] == s[hi] else "%d-%d" % (s[lo], s[hi])
        snr = "inf" if math.isinf(s["snr_db"]) else "%.2f" % s["snr_db"]
        efforts = ",".join(map(str, s["efforts"]))
        assert row == (span("qlev_lo", "qlev_hi"), span("qbit_lo", "qbit_hi"), efforts, s["best"],
                       "%.2f" % s["percent"], s["max_error"], snr)
        for e in s["efforts"]:
            for t in QLEVS[QLEVS.index(s["qlev_lo"]):QLEVS.index(s["qlev_hi"]) + 1]:
                for q in range(s["qbit_lo"], s["qbit_hi"] + 1):
                    assert (t, q, e) not in seen
                    seen.add((t, q, e))
    assert len(seen) == 3 * 6 * 7  # every setting run is on one row
    one = next(s for s in settings
               if s["qlev_lo"] <= 8 <= s["qlev_hi"] and s["qbit_lo"] <= 5 <= s["qbit_hi"] and 1 in s["efforts"])
    assert one["bytes"] == len(kralopak.encode(sound, qlev=8, qbit=5, effort=1))


@pytest.mark.parametrize("samples, efforts, word", [(np.zeros(0, np.uint8), [0], "no samples"),
                                                    (np.zeros(9, np.uint8), [], "efforts is empty"),
                                                    (np.zeros(9, np.uint8), [0, 3], "effort 3")])
def test_report_refuses_what_it_cannot_run(samples, efforts, word):
    with pytest.raises(ValueError, match=word):
        kralopak.report(samples, efforts=efforts)


# --- In pieces -----------------------------------------------------------------------

PIECES = [[1], [255, 1], [256], [300, 17, 1000], [N]]


@pytest.mark.parametrize("sizes", PIECES)
@pytest.mark.parametrize("pad", [True, False])
def test_encoder_in_pieces_writes_the_whole_stream(sizes, pad):
    sound = SIGNALS["noise"]
    enc = kralopak.Encoder(qlev=5, qbit=7, effort=1, pad=pad)
    out, at, i = b"", 0, 0
    while at < N:
        piece = sound[at:at + sizes[i % len(sizes)]]
        more = enc.encode(piece)
        assert len(more) == 0 or more[0] <= 7
        out += more
        at += len(piece)
        i += 1
    out += enc.finish()
    assert out == kralopak.encode(sound, qlev=5, qbit=7, effort=1, pad=pad)


@pytest.mark.parametrize("sizes", [[1], [34, 1], [35], [259, 3], [10 ** 6]])
def test_decoder_in_pieces_gives_the_whole_sound(sizes):
    stream = kralopak.encode(SIGNALS["walk"], qlev=3, qbit=6)
    dec = kralopak.Decoder()
    parts, at, i = [], 0, 0
    while at < len(stream):
        piece = stream[at:at + sizes[i % len(sizes)]]
        got = dec.decode(piece)
        assert len(got) % 256 == 0
        parts.append(got)
        at += len(piece)
        i += 1
    dec.finish()
    assert np.concatenate(parts).tobytes() == kralopak.decode(stream).tobytes()


# --- Errors -------------------------------------------------------------------------

@pytest.mark.parametrize("setting", [
    dict(qlev=0), dict(qlev=256), dict(qbit=0), dict(qbit=9), dict(effort=-1), dict(effort=3), dict(threads=-1),
    dict(threads=257),
])
def test_settings_out_of_range_are_the_librarys_invalid_status(setting):
    with pytest.raises(kralopak.KralopakError, match="^invalid argument") as e:
        kralopak.encode(SIGNALS["sine"][:300], **setting)
    assert e.value.status == 6
    if "threads" not in setting:
        with pytest.raises(kralopak.KralopakError, match="^invalid argument"):
            kralopak.Encoder(**setting)


def test_damaged_streams_raise_with_the_blocks_before_the_damage():
    sound = SIGNALS["walk"]
    stream = kralopak.encode(sound, qlev=2, qbit=5)
    whole = kralopak.decode(stream)
    second = 3 + 32 * (stream[0] + 1)
    cases = [
        (stream[:second + 10], 1, "^the stream ends inside a block", 256),
        (stream[:second] + bytes([8]) + stream[second + 1:], 2, "^a depth byte above 7", 256),
        (bytes([255]) + stream[1:], 2, "^a depth byte above 7", 0),
    ]
    for data, status, text, samples in cases:
        for read in (kralopak.decode, kralopak.stream_stats):
            with pytest.raises(kralopak.KralopakError, match=text) as e:
                read(data)
            assert e.value.status == status
            assert e.value.decoded.tobytes() == whole[:samples].tobytes()
        with pytest.raises(kralopak.KralopakError, match=text) as e:
            with_pieces = kralopak.Decoder()
            with_pieces.decode(data)
            with_pieces.finish()
        assert e.value.status == status


def test_wrong_inputs_are_type_and_value_errors():
    with pytest.raises(TypeError, match="int16, float32 or float64, not int32"):
        kralopak.encode(np.zeros(10, np.int32))
    with pytest.raises(TypeError, match="numpy array"):
        kralopak.encode([1, 2, 3])
    with pytest.raises(ValueError, match="3-D"):
        kralopak.encode(np.zeros((2, 2, 2), np.uint8))
    with pytest.raises(ValueError, match="no channels"):
        kralopak.encode(np.zeros((5, 0), np.int16))
    with pytest.raises(TypeError, match="4-byte items"):
        kralopak.decode(np.zeros(4, np.float32))
    enc = kralopak.Encoder()
    enc.finish()
    with pytest.raises(ValueError, match="already finished"):
        enc.encode(SIGNALS["sine"])


def test_nothing_in_is_nothing_out():
    assert kralopak.encode(np.zeros(0, np.uint8)) == b""
    assert kralopak.decode(b"").shape == (0,)
    assert kralopak.encode(np.zeros(255, np.uint8), pad=False) == b""


# --- Threads --------------------------------------------------------------------------

def test_many_python_threads_code_at_once_as_one_does():
    jobs = [(name, qlev, qbit, effort) for name in SIGNALS for qlev, qbit in [(1, 4), (6, 8)] for effort in (0, 1, 2)]
    expected = {j: kralopak.encode(SIGNALS[j[0]], qlev=j[1], qbit=j[2], effort=j[3], threads=1) for j in jobs}
    results, errors = {}, []

    def work(job):
        try:
            for threads in (1, 3):
                stream = kralopak.encode(SIGNALS[job[0]], qlev=job[1], qbit=job[2], effort=job[3], threads=threads)
                assert stream == expected[job]
                assert kralopak.decode(stream, threads=threads).tobytes() == kralopak.decode(expected[job]).tobytes()
            results[job] = True
        except BaseException as e:  # reported below, on the main thread
            errors.append((job, e))

    workers = [threading.Thread(target=work, args=(j,)) for j in jobs]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors
    assert len(results) == len(jobs)
