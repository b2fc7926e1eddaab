#include "stream.h"

namespace kralopak {

run_status compress_stream(read_window& in, byte_writer out, std::int32_t qlev, std::int32_t max_depth,
                           std::uint8_t* out_buffer)
{
    for (;;) {
        if (!in.fill(RUN_WINDOW)) {
            return run_status::read_failed;
        }
        // Whole blocks only: the bytes of a last partial block give no output.
        const std::size_t whole = in.held() / BLOCK_SIZE * BLOCK_SIZE;
        const std::size_t size = compress_blocks(in.data(), whole, qlev, max_depth, out_buffer);
        in.take(whole);
        if (size != 0 && !out.write(out.context, out_buffer, size)) {
            return run_status::write_failed;
        }
        if (in.at_end()) {
            return run_status::done;
        }
    }
}

run_status decompress_stream(read_window& in, byte_writer out, std::uint8_t* out_buffer)
{
    for (;;) {
        // At least one whole block in view unless the input has ended, so
        // that a short view always means the stream ends there and every
        // pass decodes a block or meets the end condition.
        if (!in.fill(CODED_BLOCK_MAX)) {
            return run_status::read_failed;
        }
        const decode_progress p = decompress_blocks(in.data(), in.held(), in.at_end(), out_buffer, RUN_OUT_BLOCKS);
        in.take(p.used);
        // Blocks decoded before damage in the stream are handed out too.
        if (p.written != 0 && !out.write(out.context, out_buffer, p.written)) {
            return run_status::write_failed;
        }
        switch (p.status) {
        case unpack_status::block:
            break;
        case unpack_status::end:
            return run_status::done;
        case unpack_status::truncated:
            return run_status::truncated;
        case unpack_status::bad_depth:
            return run_status::bad_depth;
        }
    }
}

}  // namespace kralopak
