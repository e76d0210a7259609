/*
 * Supplies the transcript tests with input: stored fixtures read as raw bytes, single user lines
 * in the Claude and Codex formats, and files written plain or compressed. The line builders end
 * each line with a line feed, so their results can be joined into a log and passed to write_bytes
 * or zstd_bytes.
 */
#pragma once
// Writing the agents' files for the transcript tests: lines of both formats, zstd-compressed
// logs (with libzstd's own encoder), and the fixtures under tests/chat/fixtures.
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tv::test {

// The build has to define the macro as the path of the fixture folder.
inline std::filesystem::path transcript_fixture(const std::string& name) {
  return std::filesystem::path(TOLLVANE_TRANSCRIPT_FIXTURES) / name;
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One zstd frame of the bytes.
inline std::string zstd_bytes(const std::string& plain, int level = 3) {
  // ZSTD_compressBound gives the worst-case size, so one call is enough and the string is then cut
  // to what was used.
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  std::size_t size = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

// `size` zero bytes compressed as a stream of 1 MiB pieces, never held whole.
inline void write_zstd_zeros(const std::filesystem::path& path, std::uint64_t size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string zeros(1 << 20, '\0');
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  for (std::uint64_t left = size; left > 0;) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    ZSTD_inBuffer in{zeros.data(), piece, 0};
    // Only the last piece closes the frame. With a size of 0 the loop never runs and the file
    // stays empty.
    ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    bool finished = false;
    while (!finished) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      std::size_t rest = ZSTD_compressStream2(cctx, &o, &in, mode);
      out.write(buffer.data(), static_cast<std::streamsize>(o.pos));
      // While continuing, it is enough that the input was taken in, as the encoder may hold output
      // back. At the end, only a rest of 0 means everything has been flushed.
      finished = mode == ZSTD_e_end ? rest == 0 : in.pos == in.size;
    }
  }
  ZSTD_freeCCtx(cctx);
}

// "{prefix}{n}" (kept out of `"…" + std::to_string(n)`, which g++ 12 warns about at -O3).
inline std::string numbered(const char* prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

inline std::string claude_user_line(const std::string& text, const std::string& stamp = "2025-06-01T10:00:00.000Z") {
  nlohmann::ordered_json line = {{"type", "user"},
                                 {"message", {{"role", "user"}, {"content", text}}},
                                 {"timestamp", stamp}};
  return line.dump() + "\n";
}

inline std::string codex_user_line(const std::string& text) {
  // The extra braces around the content make it an array with one part instead of an object.
  nlohmann::ordered_json line = {
      {"timestamp", "2025-01-02T03:04:05.000Z"},
      {"type", "response_item"},
      {"payload", {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}};
  return line.dump() + "\n";
}

}  // namespace tv::test
