"""What the module takes in besides plain bytes and arrays (views of any
layout, dtypes that are numpy's by kind rather than by identity), one
object shared by threads, and errors that travel (pickled) and say what
they mean once."""
import pickle
import threading

import numpy as np
import pytest

import kralopak


def noise(n, seed=3):
    return np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8)


SOUND = noise(9 * 256 + 41)
SOUND_BYTES = SOUND.tobytes()
STREAM = kralopak.encode(SOUND, qlev=3, qbit=6)
FILE = kralopak.encode_file(SOUND, 8000, qlev=3, qbit=6, tags={"title": "views"})


# --- Views of any layout -----------------------------------------------------------

def reversed_array(b):
    return np.frombuffer(bytes(b), np.uint8)[::-1].copy()[::-1]


def every_other(b):
    a = np.zeros(2 * len(b), np.uint8)
    a[::2] = np.frombuffer(bytes(b), np.uint8)
    return a[::2]


def rows_of_one(b):
    """A 2-D array of one column, every other row of a taller one."""
    a = np.zeros((2 * len(b), 1), np.uint8)
    a[::2, 0] = np.frombuffer(bytes(b), np.uint8)
    return a[::2]


def reversed_memoryview(b):
    return memoryview(bytes(b)[::-1])[::-1]


def every_third_memoryview(b):
    buf = bytearray(3 * len(b))
    buf[::3] = bytes(b)
    return memoryview(buf)[::3]


def rows_of_one_memoryview(b):
    return memoryview(rows_of_one(b))


# Each makes a view whose bytes, in order, are b, none of them contiguous.
LAYOUTS = [reversed_array, every_other, rows_of_one, reversed_memoryview, every_third_memoryview,
           rows_of_one_memoryview]


def stats_of(st):
    return (st.samples, st.bytes_in, st.blocks, st.depths, st.m_min, st.m_max)


def in_pieces(coder, piece, last):
    """What an object that codes in pieces gives for one piece and its end."""
    out = coder.encode(piece) if hasattr(coder, "encode") else coder.decode(piece)
    end = last(coder)
    return bytes(out) + (b"" if end is None else bytes(end))


# name, the bytes it takes, what it gives (as bytes or a tuple)
READERS = [
    ("encode", SOUND_BYTES, lambda x: kralopak.encode(x, qlev=3, qbit=6)),
    ("encode_with_stats", SOUND_BYTES, lambda x: kralopak.encode_with_stats(x, qlev=3, qbit=6)[0]),
    ("Encoder", SOUND_BYTES, lambda x: in_pieces(kralopak.Encoder(qlev=3, qbit=6), x, kralopak.Encoder.finish)),
    ("encode_file", SOUND_BYTES, lambda x: kralopak.encode_file(x, 8000, qlev=3, qbit=6)),
    ("FileEncoder", SOUND_BYTES, lambda x: in_pieces(kralopak.FileEncoder(8000), x, kralopak.FileEncoder.finish)),
    ("decode", STREAM, lambda x: kralopak.decode(x).tobytes()),
    ("stream_stats", STREAM, lambda x: stats_of(kralopak.stream_stats(x))),
    ("Decoder", STREAM, lambda x: in_pieces(kralopak.Decoder(), x, kralopak.Decoder.finish)),
    ("decode_file", FILE, lambda x: kralopak.decode_file(x).samples.tobytes()),
    ("FileDecoder", FILE, lambda x: in_pieces(kralopak.FileDecoder(), x, kralopak.FileDecoder.finish)),
    ("sniff", FILE, kralopak.sniff),
    ("sniff of a stream", STREAM, kralopak.sniff),
]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("name, data, read", READERS, ids=[r[0] for r in READERS])
def test_a_view_reads_as_its_bytes_in_order(layout, name, data, read):
    assert read(layout(data)) == read(data)


SOUND16 = (np.sin(np.arange(3000) / 5) * 20000).astype(np.int16)
STEREO = np.stack([SOUND16, SOUND16[::-1]], axis=1).astype(np.float32) / 32768


@pytest.mark.parametrize("items", [SOUND16, STEREO, SOUND16[::-3], STEREO[::2]],
                         ids=["int16", "float32 stereo", "int16 reversed", "float32 stereo strided"])
def test_a_memoryview_of_sound_is_mixed_as_its_array(items):
    assert kralopak.encode(memoryview(items)) == kralopak.encode(items)
    assert kralopak.encode_file(memoryview(items), 8000) == kralopak.encode_file(items, 8000)


@pytest.mark.parametrize("call, text", [
    (lambda: kralopak.encode(memoryview(np.zeros(10, np.int8))), "not int8"),
    (lambda: kralopak.Encoder().encode(memoryview(np.zeros(10, np.int32))), "not int32"),
    (lambda: kralopak.decode(memoryview(np.zeros(4, np.float32))), "4-byte items"),
    (lambda: kralopak.sniff(memoryview(np.zeros(4, np.int16))[::-1]), "2-byte items"),
], ids=["int8 samples", "int32 pieces", "float32 stream", "int16 sniffed"])
def test_a_buffer_of_other_items_is_a_type_error(call, text):
    with pytest.raises(TypeError, match=text):
        call()


# --- Dtypes by kind --------------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["u1", "<i2", ">i2", "<f4", ">f4", "<f8", ">f8"])
@pytest.mark.parametrize("made", ["as made", "pickled", "with metadata"])
def test_a_dtype_is_taken_by_kind_size_and_byte_order(dtype, made):
    native = {"u1": SOUND, "i2": SOUND16, "f4": STEREO, "f8": STEREO.astype(np.float64)}[dtype.lstrip("<>")]
    sound = native.astype(dtype)
    if made == "pickled":
        sound = pickle.loads(pickle.dumps(sound))
    elif made == "with metadata":
        sound = sound.astype(np.dtype(sound.dtype, metadata={"made": "here"}))
    assert kralopak.encode(sound) == kralopak.encode(native)


# --- One object, two threads --------------------------------------------------------

def contend(call, threads=4, tries=10):
    """call() on several threads at once, until some two overlap: their
    outcomes (results and exceptions) in the try where one was refused."""
    for _ in range(tries):
        start = threading.Barrier(threads)
        outcomes = []

        def run():
            start.wait()
            try:
                outcomes.append(call())
            except Exception as e:  # judged by the test
                outcomes.append(e)

        workers = [threading.Thread(target=run) for _ in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        if any(isinstance(o, RuntimeError) for o in outcomes):
            return outcomes
    pytest.fail("no two calls overlapped in %d tries" % tries)


BIG = noise(256 * 600, seed=5)
BIG_STREAM = kralopak.encode(BIG, qlev=1, qbit=8, effort=0) * 40
BIG_FILE = kralopak.encode_file(np.tile(BIG, 20), 8000, qlev=1, qbit=8, effort=0)

# name, the object, its call, what a call that is not refused gives (None: a KpkFileError may come instead)
SHARED = [
    ("Encoder", lambda: kralopak.Encoder(qlev=4, qbit=6, effort=2), lambda e: e.encode(BIG),
     kralopak.encode(BIG, qlev=4, qbit=6, effort=2)),
    ("Decoder", kralopak.Decoder, lambda d: d.decode(BIG_STREAM).tobytes(), kralopak.decode(BIG_STREAM).tobytes()),
    ("FileEncoder", lambda: kralopak.FileEncoder(8000, qlev=4, qbit=6, effort=2), lambda e: e.encode(BIG), None),
    ("FileDecoder", kralopak.FileDecoder, lambda d: d.decode(BIG_FILE), None),
]


@pytest.mark.parametrize("name, make, call, result", SHARED, ids=[s[0] for s in SHARED])
def test_one_object_on_two_threads_refuses_the_second_call(name, make, call, result):
    shared = make()
    outcomes = contend(lambda: call(shared))
    for o in outcomes:
        if isinstance(o, RuntimeError):
            assert str(o) == name + ": in use by another thread"
        elif result is not None:
            assert o == result
        else:
            assert isinstance(o, (bytes, np.ndarray, kralopak.KpkFileError)), repr(o)
    # the object is whole and free again
    if name == "Encoder":
        assert shared.encode(BIG) == result and shared.finish() == b""
    elif name == "Decoder":
        assert call(shared) == result
        shared.finish()


# --- Errors that travel ----------------------------------------------------------------

def raised(call):
    with pytest.raises(kralopak.KralopakError) as e:
        call()
    return e.value


def changed_byte(data, at):
    b = bytearray(data)
    b[at] ^= 0x40
    return bytes(b)


ERRORS = {
    "damaged stream": lambda: kralopak.decode(STREAM[:-7]),
    "setting": lambda: kralopak.encode(SOUND, qbit=9),
    "not a file": lambda: kralopak.decode_file(b"junk and more junk"),
    "checksum": lambda: kralopak.decode_file(changed_byte(FILE, len(FILE) // 2)),
    "tag": lambda: kralopak.encode_file(SOUND, 8000, tags={"Title": "x"}),
}
FIELDS = ["status", "decoded", "problem", "offset", "segment"]


@pytest.mark.parametrize("call", ERRORS.values(), ids=ERRORS.keys())
def test_an_error_is_the_same_after_pickling(call):
    e = raised(call)
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is type(e) and str(back) == str(e)
    for field in FIELDS:
        a, b = getattr(e, field, "absent"), getattr(back, field, "absent")
        assert np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b, field


# the file, its status, the status's text, whether the error gives an offset
FILE_ERRORS = {
    "junk": (b"junk and more junk", 1, "not a .kpk file", False),
    "empty": (b"", 1, "not a .kpk file", False),
    "cut": (FILE[:-3], 3, "the file is cut short", True),
    "a changed byte": (changed_byte(FILE, len(FILE) // 2), 5, "checksum mismatch", True),
    "a byte after it": (FILE + b"\0", 4, "the file is damaged", True),
}


@pytest.mark.parametrize("data, status, text, located", FILE_ERRORS.values(), ids=FILE_ERRORS.keys())
def test_a_file_error_says_its_status_once_and_where_only_when_it_can(data, status, text, located):
    e = raised(lambda: kralopak.decode_file(data))
    assert e.status == status
    assert text in str(e) and str(e).count(text) == 1 and str(e).endswith(e.problem)
    assert (e.offset is not None) == located


@pytest.mark.parametrize("threads", [-1, 257])
def test_report_with_threads_out_of_range_raises_the_invalid_status(threads):
    with pytest.raises(kralopak.KralopakError, match="^invalid argument .*threads %d" % threads) as e:
        kralopak.report(SOUND, threads=threads)
    assert e.value.status == 6
