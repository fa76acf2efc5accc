/*
 * Stores a log file's KeptReading as a compact byte string and reads it back, merges key lists,
 * and re-reads kept prompt texts from their logs. Each number is a varint of seven bits per byte,
 * with the high bit meaning more follows, and each text is its length followed by its bytes.
 * decodeReading() must read the fields in exactly the order encodeReading() writes them. Places
 * carry promptHash() values under the key from promptHashKey(), and a prompt text comes back only
 * when the line at its place still hashes to that value under the same key.
 */
#include "core/history/kept_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "core/platform/clock.h"
#include "core/scan/line_parser.h"
#include "core/scan/log_files.h"

namespace zarnivel {

namespace {

// The first byte of every encoding; readHead() rejects bytes that begin with any other value.
constexpr uint8_t kFormat = 1;

// Low seven bits first. Example: 300 is written as 0xAC (0x2C with the continuation bit) followed
// by 0x02.
void putNumber(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(static_cast<uint8_t>(value) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void putText(std::string& out, std::string_view text) {
  putNumber(out, text.size());
  out += text;
}

// Reads what putNumber() and putText() wrote; any read past the end fails
// the whole decoding.
struct Reader {
  std::string_view bytes;
  bool ok = true;

  uint64_t number() {
    uint64_t value = 0;
    // Ten bytes cover 64 bits. Running out of bytes, or a tenth byte that still has its
    // continuation bit set, fails the decoding.
    for (int shift = 0; shift < 64; shift += 7) {
      if (bytes.empty()) break;
      const auto byte = static_cast<uint8_t>(bytes.front());
      bytes.remove_prefix(1);
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    ok = false;
    return 0;
  }
  std::string text() {
    const uint64_t size = number();
    if (!ok || size > bytes.size()) {
      ok = false;
      return {};
    }
    std::string text(bytes.substr(0, size));
    bytes.remove_prefix(size);
    return text;
  }
  // A count of entries that take at least one byte each.
  size_t count() {
    // Each entry takes at least one byte, so a count above the bytes left cannot be right. Failing
    // here keeps resize() from growing a vector from damaged bytes: a count of 1,000,000 with 20
    // bytes left gives 0.
    const uint64_t n = number();
    if (n > bytes.size()) ok = false;
    return ok ? static_cast<size_t>(n) : 0;
  }
};

// A place index as stored: 0 for none.
uint64_t placeNumber(uint32_t place) {
  // Shifted by one so that 0 can mean none; decoding subtracts the one again.
  return place == KeptReading::kNoPlace ? 0 : static_cast<uint64_t>(place) + 1;
}

uint64_t rotl(uint64_t x, int b) {
  // Called only with shifts from 13 to 32; a shift of 0 would make x >> 64, which is undefined.
  return (x << b) | (x >> (64 - b));
}

}  // namespace

std::string encodeReading(const KeptReading& r, std::string_view path) {
  return encodeReading(r, path, r.offset, r.keys);
}

std::string encodeReading(const KeptReading& r, std::string_view path, uint64_t offset,
                          std::span<const KeptReading::Key> keys) {
  std::string out;
  out += static_cast<char>(kFormat);
  putNumber(out, offset);
  putNumber(out, r.inode);
  putNumber(out, static_cast<uint64_t>(r.mtimeNs));
  putNumber(out, r.size);
  putNumber(out, static_cast<uint64_t>(r.lines));
  putNumber(out, r.occurrences.size());
  for (const auto& [digest, count] : r.occurrences) {
    putNumber(out, digest.hash);
    putNumber(out, digest.length);
    putNumber(out, count);
  }
  putNumber(out, r.places.size());
  for (const KeptReading::Place& place : r.places) {
    // A place in the reading's own log is stored with an empty path, and decodeReading() puts the
    // given path back.
    putText(out, place.path == path ? std::string_view() : std::string_view(place.path));
    putNumber(out, place.offset);
    putNumber(out, place.length);
    putNumber(out, place.hash);
  }
  putNumber(out, r.prompts.size());
  for (const KeptReading::Prompt& prompt : r.prompts) {
    putText(out, prompt.session);
    putNumber(out, placeNumber(prompt.place));
  }
  putNumber(out, r.sessions.size());
  for (const std::string& session : r.sessions)
    putText(out, session);
  putNumber(out, keys.size());
  int64_t last = 0;
  for (const KeptReading::Key& key : keys) {
    // Each key is stored as its difference from the previous record, which stays small for sorted
    // keys: records 5, 9 and 12 are written as 5, 4 and 3.
    putNumber(out, static_cast<uint64_t>(key.record - last));
    putNumber(out, placeNumber(key.place));
    last = key.record;
  }
  return out;
}

namespace {

// The numbers that begin a reading; false for bytes of another version.
bool readHead(Reader& in, KeptReading& r) {
  if (in.bytes.empty() || static_cast<uint8_t>(in.bytes.front()) != kFormat) return false;
  in.bytes.remove_prefix(1);
  r.offset = in.number();
  r.inode = in.number();
  r.mtimeNs = static_cast<int64_t>(in.number());
  r.size = in.number();
  r.lines = static_cast<int64_t>(in.number());
  return in.ok;
}

}  // namespace

std::optional<KeptReading> decodeReadingHead(std::string_view bytes) {
  Reader in{bytes};
  KeptReading r;
  if (!readHead(in, r)) return std::nullopt;
  return r;
}

std::optional<KeptReading> decodeReading(std::string_view bytes, std::string_view path) {
  Reader in{bytes};
  KeptReading r;
  if (!readHead(in, r)) return std::nullopt;
  // Once decoding has failed, every later count() gives 0, so the remaining lists stay empty until
  // the final check discards the result.
  r.occurrences.resize(in.count());
  for (auto& [digest, count] : r.occurrences) {
    digest.hash = in.number();
    digest.length = in.number();
    count = in.number();
  }
  r.places.resize(in.count());
  for (KeptReading::Place& place : r.places) {
    place.path = in.text();
    if (place.path.empty()) place.path = path;
    place.offset = in.number();
    place.length = in.number();
    place.hash = in.number();
  }
  // Places are read before prompts and keys, so a stored number beyond them fails the decoding
  // instead of pointing past the list.
  auto placeIndex = [&](uint64_t stored) {
    if (stored == 0) return KeptReading::kNoPlace;
    if (stored > r.places.size()) in.ok = false;
    return static_cast<uint32_t>(stored - 1);
  };
  r.prompts.resize(in.count());
  for (KeptReading::Prompt& prompt : r.prompts) {
    prompt.session = in.text();
    prompt.place = placeIndex(in.number());
  }
  r.sessions.resize(in.count());
  for (std::string& session : r.sessions)
    session = in.text();
  r.keys.resize(in.count());
  int64_t last = 0;
  for (KeptReading::Key& key : r.keys) {
    const uint64_t step = in.number();
    // A step of 0 after the first key would repeat a record. The first key alone may be record 0.
    if (step == 0 && &key != &r.keys.front()) in.ok = false;  // sorted, each once
    key.record = last + static_cast<int64_t>(step);
    key.place = placeIndex(in.number());
    last = key.record;
  }
  // Leftover bytes also reject the reading.
  if (!in.ok || !in.bytes.empty()) return std::nullopt;
  return r;
}

void joinKeys(std::vector<KeptReading::Key>& keys, const std::vector<KeptReading::Key>& more) {
  std::vector<KeptReading::Key> joined;
  joined.reserve(keys.size() + more.size());
  size_t i = 0, j = 0;
  while (i < keys.size() || j < more.size()) {
    // A merge of two sorted lists. Example: keys [3 none, 7 at p] and more [3 at q, 5 at r] join
    // to [3 at q, 5 at r, 7 at p].
    if (j == more.size() || (i < keys.size() && keys[i].record < more[j].record)) {
      joined.push_back(keys[i++]);
    } else if (i == keys.size() || more[j].record < keys[i].record) {
      joined.push_back(more[j++]);
    } else {
      KeptReading::Key key = keys[i++];
      if (key.place == KeptReading::kNoPlace) key.place = more[j].place;
      ++j;
      joined.push_back(key);
    }
  }
  keys = std::move(joined);
}

uint64_t promptHash(std::string_view text, const std::pair<uint64_t, uint64_t>& key) {
  uint64_t v0 = 0x736f6d6570736575ull ^ key.first;
  uint64_t v1 = 0x646f72616e646f6dull ^ key.second;
  uint64_t v2 = 0x6c7967656e657261ull ^ key.first;
  uint64_t v3 = 0x7465646279746573ull ^ key.second;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  // Whole 8-byte words each get two rounds. The last 0 to 7 bytes go into a final word whose top
  // byte is the length mod 256, and four finishing rounds follow. Example: an 11-byte text gives
  // one whole word, then bytes 8 to 10 with 11 on top.
  const size_t whole = text.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, text.data() + i, 8);  // little-endian hosts
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(text.size()) << 56;
  for (size_t i = whole; i < text.size(); ++i)
    last |= static_cast<uint64_t>(static_cast<uint8_t>(text[i])) << (8 * (i - whole));
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i)
    round();
  return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

std::optional<std::string> promptAt(int fd, const KeptReading::Place& place,
                                    const std::pair<uint64_t, uint64_t>& key, LineParser& parser) {
  // Rejects a length beyond any line the parser accepts before allocating a buffer of that size.
  if (place.length > LineParser::kLongestLine) return std::nullopt;
  std::string line(place.length, '\0');
  size_t got = 0;
  // pread() may return short or be interrupted, so it is repeated. A result of 0 means the log now
  // ends before the place, and the read fails.
  while (got < line.size()) {
    const ssize_t n = ::pread(fd, line.data() + got, line.size() - got,
                              static_cast<off_t>(place.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != line.size()) return std::nullopt;
  std::optional<LineEvent> event = parser.parseCopy(line, "", SystemClock::instance());
  // Checking the kind and the hash means a log rewritten at this place yields nothing rather than
  // some other text.
  if (!event || event->kind != LineEvent::Kind::Prompt) return std::nullopt;
  if (promptHash(event->prompt, key) != place.hash) return std::nullopt;
  return std::move(event->prompt);
}

}  // namespace

std::optional<std::string> readPrompt(const KeptReading::Place& place,
                                      const std::pair<uint64_t, uint64_t>& key) {
  // A one-element list, so readPromptsOf() opens and closes the file.
  const KeptReading::Place* one[] = {&place};
  std::optional<std::vector<std::string>> texts = readPromptsOf(place.path, one, key);
  if (!texts) return std::nullopt;
  return std::move(texts->front());
}

std::optional<std::vector<std::string>> readPromptsOf(
    const std::string& path, std::span<const KeptReading::Place* const> places,
    const std::pair<uint64_t, uint64_t>& key) {
  const int fd = openLogFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  LineParser parser;
  std::vector<std::string> texts;
  texts.reserve(places.size());
  for (const KeptReading::Place* place : places) {
    std::optional<std::string> text = promptAt(fd, *place, key, parser);
    // Stops at the first place that does not read back; the size check below then turns that into
    // absent, so callers get all the texts or none.
    if (!text) break;
    texts.push_back(std::move(*text));
  }
  ::close(fd);
  if (texts.size() != places.size()) return std::nullopt;
  return texts;
}

std::optional<std::pair<uint64_t, uint64_t>> promptHashKey(const std::string& ledgerPath,
                                                           bool makeFolder) {
  if (ledgerPath.empty()) return std::nullopt;
  const std::string path = ledgerPath + ".key";
  if (makeFolder) {
    // The ledger's folder and its parents, each new one private.
    for (size_t i = 1; i < ledgerPath.size(); ++i) {
      if (ledgerPath[i] != '/') continue;
      const std::string prefix = ledgerPath.substr(0, i);
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    }
  }
  unsigned char bytes[16];
  // The first pass reads the key or makes one. The second reads the key that this or another
  // process linked in.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st;
      // O_NOFOLLOW and these checks refuse a symbolic link, a non-regular file and a file owned by
      // another user. Such a key, or a short one, gives absent rather than being replaced.
      const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
      const bool read = ours && ::read(fd, bytes, sizeof bytes) == sizeof bytes;
      ::close(fd);
      if (!read) return std::nullopt;
      std::pair<uint64_t, uint64_t> key;
      std::memcpy(&key.first, bytes, 8);
      std::memcpy(&key.second, bytes + 8, 8);
      return key;
    }
    if (errno != ENOENT) return std::nullopt;
    std::random_device random;
    // Four 32-bit draws fill the 16 bytes; both halves of the key are later read in host byte
    // order.
    for (size_t i = 0; i < sizeof bytes; i += 4) {
      const uint32_t word = random();
      std::memcpy(bytes + i, &word, 4);
    }
    // Written whole under another name first, so a reader never sees half a key.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    const bool written = ::write(fd, bytes, sizeof bytes) == sizeof bytes && ::fsync(fd) == 0;
    ::close(fd);
    // link() never replaces a key another process made meanwhile.
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    ::unlink(temporary.c_str());
    // EEXIST means another process linked its key first, and the next pass reads that one.
    if (!linked && errno != EEXIST) return std::nullopt;
  }
  // Reached only when the second pass also finds no key to read.
  return std::nullopt;
}

}  // namespace zarnivel
