"""The .kpk file format from Python: round trips that keep the rate, the
length and the tags around the kralopak tool's stream, the pieces, the
threads, every way a file can be wrong, and a file written by kpk."""
import struct

import numpy as np
import pytest

import kralopak

from test_kralopak import KPK, KRALOPAK, SIGNALS, N, noise, run, walk

TAGS = {"title": "Chord in A", "artist": "Zoë & the Ω", "comment": "", "date": "2026"}


def blocks_of(stream):
    """The offset of every block of a bare stream."""
    at, out = 0, []
    while at < len(stream):
        out.append(at)
        at += 3 + 32 * (stream[at] + 1)
    return out


# --- Round trips ------------------------------------------------------------------

# (sound, rate, settings, tags): partial last blocks padded and dropped,
# exact and lossy, each effort, rates at both ends of the range.
ROUND_TRIPS = [
    ("walk", 8000, dict(qlev=1, qbit=4, effort=0, pad=False), None),
    ("sine", 44100, dict(qlev=4, qbit=8, effort=1, pad=True), TAGS),
    ("noise", 1, dict(qlev=12, qbit=5, effort=2, pad=True), {"x": "y" * 65535}),
    ("walk", 2 ** 31 - 1, dict(qlev=255, qbit=1, effort=1, pad=False), {"title": "t"}),
]


@pytest.mark.parametrize("name, rate, settings, tags", ROUND_TRIPS)
def test_a_file_keeps_rate_length_and_tags_around_the_stream(tmp_path, name, rate, settings, tags):
    sound = SIGNALS[name]
    stream = kralopak.encode(sound, **settings)
    kralopak.write_file(tmp_path / "out.kpk", sound, rate, tags=tags, **settings)
    data = (tmp_path / "out.kpk").read_bytes()
    assert kralopak.sniff(data) == "kpk" and kralopak.sniff(stream) == "bare"
    f = kralopak.read_file(tmp_path / "out.kpk")
    # the blocks inside are the bare stream, byte for byte
    assert data[f.header_bytes:f.header_bytes + f.stream_bytes] == stream
    assert f.blocks == len(blocks_of(stream))
    # the samples as many as went in (padding dropped), or whole blocks without pad
    kept = N if settings["pad"] else N // 256 * 256
    assert f.samples.dtype == np.uint8
    assert f.samples.tobytes() == kralopak.decode(stream)[:kept].tobytes()
    assert (f.rate, f.qlev, f.qbit, f.effort, f.version) == (rate, settings["qlev"], settings["qbit"],
                                                              settings["effort"], 1)
    assert f.tags == (tags or {}) and list(f.tags) == list(tags or {})


def test_the_stream_inside_is_the_kralopak_tools(tmp_path):
    sound = SIGNALS["sine"]
    (tmp_path / "in.raw").write_bytes(sound.tobytes())
    run([KRALOPAK, "e", "in.raw", "tool.stream", "6", "7"], tmp_path)
    f = kralopak.encode_file(sound, 11025, qlev=6, qbit=7, effort=0, pad=False)
    info = kralopak.decode_file(f)
    assert f[info.header_bytes:info.header_bytes + info.stream_bytes] == (tmp_path / "tool.stream").read_bytes()


def test_int16_stereo_is_mixed_as_for_a_stream():
    frames = np.stack([np.arange(-3000, 3000, 2), np.arange(3000, -3000, -2)], 1).astype(np.int16)
    f = kralopak.decode_file(kralopak.encode_file(frames, 22050, qlev=3, qbit=6))
    assert f.samples.tobytes() == kralopak.decode(kralopak.encode(frames, qlev=3, qbit=6))[:len(frames)].tobytes()


def test_no_samples_is_a_file_of_no_samples():
    f = kralopak.decode_file(kralopak.encode_file(np.zeros(0, np.uint8), 8000, tags={"title": "silence"}))
    assert (len(f.samples), f.blocks, f.rate, f.tags) == (0, 0, 8000, {"title": "silence"})


# --- In pieces and on threads ------------------------------------------------------------

@pytest.mark.parametrize("sizes", [[1], [255, 1], [256], [300, 17, 1000], [N]])
def test_file_encoder_and_decoder_in_pieces_are_the_whole_files(sizes):
    sound = SIGNALS["noise"]
    whole = kralopak.encode_file(sound, 16000, qlev=5, qbit=7, tags=TAGS)
    enc = kralopak.FileEncoder(16000, qlev=5, qbit=7, tags=TAGS)
    out, at, i = b"", 0, 0
    while at < N:
        piece = sound[at:at + sizes[i % len(sizes)]]
        out += enc.encode(piece)
        at += len(piece)
        i += 1
    out += enc.finish()
    assert out == whole

    dec = kralopak.FileDecoder()
    assert (dec.rate, dec.tags) == (None, None)
    parts, at, i = [], 0, 0
    while at < len(whole):
        piece = whole[at:at + sizes[i % len(sizes)]]
        parts.append(dec.decode(piece))
        at += len(piece)
        i += 1
    assert (dec.rate, dec.qlev, dec.qbit, dec.effort, dec.tags) == (16000, 5, 7, 1, TAGS)
    parts.append(dec.finish())
    assert np.concatenate(parts).tobytes() == kralopak.decode_file(whole).samples.tobytes()


def test_threads_write_and_read_the_same_file():
    sound = walk(700 * 256 + 5, seed=9)
    one = kralopak.encode_file(sound, 8000, qlev=3, qbit=8, threads=1)
    assert kralopak.encode_file(sound, 8000, qlev=3, qbit=8, threads=4) == one
    assert kralopak.decode_file(one, threads=4).samples.tobytes() == \
        kralopak.decode_file(one, threads=1).samples.tobytes()


# --- Errors ------------------------------------------------------------------------

@pytest.mark.parametrize("rate, tags, status, text", [
    (0, None, 8, "a sample rate of 0 Hz"),
    (2 ** 31, None, 8, "a sample rate of 2147483648 Hz"),
    (-5, None, 8, "a sample rate of -5 Hz"),
    (8000, {"Title": "x"}, 9, "characters other than"),
    (8000, {"": "x"}, 9, "a tag key of 0 bytes"),
    (8000, {"k" * 64: "x"}, 9, "a tag key of 64 bytes"),
    (8000, {"title": "x" * 65536}, 9, "65536 bytes long"),
    (8000, {"title": "a\0b"}, 9, "NUL"),
    (8000, {"t%d" % i: "" for i in range(65)}, 9, "tags"),
])
def test_what_the_format_cannot_hold_is_refused(rate, tags, status, text):
    for write in (lambda: kralopak.encode_file(SIGNALS["sine"], rate, tags=tags),
                  lambda: kralopak.FileEncoder(rate, tags=tags)):
        with pytest.raises(kralopak.KpkFileError, match=text) as e:
            write()
        assert e.value.status == status and text in e.value.problem
        assert isinstance(e.value, kralopak.KralopakError)


def test_settings_and_tag_types_out_of_range_are_refused():
    with pytest.raises(kralopak.KralopakError, match="^invalid argument") as e:
        kralopak.encode_file(SIGNALS["sine"], 8000, qbit=9)
    assert e.value.status == 6 and not isinstance(e.value, kralopak.KpkFileError)
    with pytest.raises(TypeError, match="tags"):
        kralopak.encode_file(SIGNALS["sine"], 8000, tags={"title": 5})
    with pytest.raises(TypeError, match="tags"):
        kralopak.encode_file(SIGNALS["sine"], 8000, tags=[("title", "x")])
    enc = kralopak.FileEncoder(8000)
    enc.finish()
    with pytest.raises(kralopak.KpkFileError, match="already finished") as e:
        enc.finish()
    assert e.value.status == 8


def decode_both_ways(data):
    """decode_file's error, and FileDecoder's (fed in pieces of 1000), which must agree."""
    with pytest.raises(kralopak.KpkFileError) as whole:
        kralopak.decode_file(data)
    with pytest.raises(kralopak.KpkFileError) as pieces:
        dec = kralopak.FileDecoder()
        for at in range(0, len(data), 1000):
            dec.decode(data[at:at + 1000])
        dec.finish()
    assert (pieces.value.status, pieces.value.segment) == (whole.value.status, whole.value.segment)
    return whole.value


def test_every_kind_of_damage_is_found_and_located():
    # noise at qlev 1 qbit 8: every block 259 bytes, three segments of 1024 blocks
    sound = noise(2600 * 256, seed=4)
    data = kralopak.encode_file(sound, 8000, qlev=1, qbit=8, effort=0, tags={"title": "noise"})
    f = kralopak.decode_file(data)
    head, size = f.header_bytes, 259
    assert f.stream_bytes == 2600 * size
    segment_1 = head + 1024 * size

    def changed(at, value=None):
        b = bytearray(data)
        b[at] = b[at] ^ 0x40 if value is None else value
        return bytes(b)

    cases = [
        (changed(12), 2, None),                                  # the header
        (changed(segment_1 + 5 * size + 100), 5, 1),             # a sample byte of segment 1
        (changed(segment_1 + 5 * size, 8), 4, 1),                # a depth byte of segment 1 above 7
        (changed(len(data) - 50), None, None),                   # the trailer
        (data[:len(data) - 1], 3, None),                         # cut in the trailer
        (data[:segment_1 + 7], 3, None),                         # cut in a block
        (data[:head - 1], 3, None),                              # cut in the header
        (data + b"\0", 4, None),                                 # bytes after the trailer
    ]
    for bad, status, segment in cases:
        e = decode_both_ways(bad)
        assert status is None or e.status == status, (e.status, str(e))
        assert e.status in (2, 3, 4, 5) and e.problem and str(e).endswith(e.problem)
        if segment is not None:
            assert e.segment == segment and "segment %d" % segment in e.problem
    # a bare stream, and a .kpk magic with a byte changed
    for bad, status, kind in [(kralopak.encode(sound[:999]), 1, "bare"), (changed(3), 2, "damaged")]:
        assert kralopak.sniff(bad) == kind
        assert decode_both_ways(bad).status == status
    assert kralopak.sniff(b"RIFF....WAVE") == "other"


# --- A file written by kpk -----------------------------------------------------------

def wav_with_title(path, samples, rate, title):
    """An 8-bit mono WAV file with a LIST INFO chunk naming its title (INAM)."""
    name = title.encode() + b"\0"
    name += b"\0" * (len(name) % 2)
    info = b"INFO" + b"INAM" + struct.pack("<I", len(name)) + name
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate, 1, 8)
    data = samples.tobytes() + b"\0" * (len(samples) % 2)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"LIST" + struct.pack("<I", len(info)) + info +
            b"data" + struct.pack("<I", len(samples)) + data)
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def test_a_file_written_by_kpk_is_read_with_its_rate_length_and_title(tmp_path):
    sound = SIGNALS["walk"]
    wav_with_title(tmp_path / "in.wav", sound, 11025, "Walk")
    run([KPK, "encode", "-q", "-t", "3", "-b", "7", "in.wav", "-o", "out.kpk"], tmp_path)
    data = (tmp_path / "out.kpk").read_bytes()
    assert kralopak.sniff(data) == "kpk"
    f = kralopak.read_file(tmp_path / "out.kpk")
    assert (f.rate, len(f.samples), f.qlev, f.qbit, f.effort) == (11025, N, 3, 7, 1)
    assert f.samples.tobytes() == kralopak.decode(kralopak.encode(sound, qlev=3, qbit=7))[:N].tobytes()
    assert f.tags.get("title") == "Walk"
    assert data == kralopak.encode_file(sound, 11025, qlev=3, qbit=7, tags=f.tags)
