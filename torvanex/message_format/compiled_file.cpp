// The compiled message file: its byte layout, the checks that refuse a damaged
// or foreign file, the atomic write, and the compile step from source to file.
//
// Layout, all integers little-endian:
//   0  8 bytes  magic "TVXMSG\r\n" (the CR LF catches a text-mode transfer)
//   8  u32      format version
//  12  u32      length of the whole file in bytes
//  16  u32      CRC-32 of every byte from offset 20 to the end
//  20  u32      number of entries
//  24  u16      length of the module name, then the name
//      u16      length of the origin, then the origin (see Catalog)
//      entries in ascending number order: u16 number, u32 length, the text
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "torvanex/message_format/messages.h"

namespace torvanex::msg {

namespace {

constexpr char kMagic[8] = {'T', 'V', 'X', 'M', 'S', 'G', '\r', '\n'};
constexpr uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kChecked = 20;  // the checksum covers the file from here on
// Far above any real message file; keeps a stray huge file from being read whole.
constexpr std::size_t kFileMax = 16u << 20;

// The standard CRC-32 (reflected polynomial 0xEDB88320), as zip and PNG use.
uint32_t crc32(const char *data, std::size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i)
    c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_u16(std::string &b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void put_u32(std::string &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set_u32(std::string &b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads fields without ever passing the end; every read says whether it fitted.
class Reader {
 public:
  Reader(const std::string &b, std::size_t at) : b_(b), at_(at) {}
  bool u16(uint16_t &v) {
    if (b_.size() - at_ < 2) return false;
    v = static_cast<uint16_t>(byte(0) | byte(1) << 8);
    at_ += 2;
    return true;
  }
  bool u32(uint32_t &v) {
    if (b_.size() - at_ < 4) return false;
    v = byte(0) | byte(1) << 8 | byte(2) << 16 | static_cast<uint32_t>(byte(3)) << 24;
    at_ += 4;
    return true;
  }
  bool bytes(std::size_t n, std::string &out) {
    if (b_.size() - at_ < n) return false;
    out.assign(b_, at_, n);
    at_ += n;
    return true;
  }
  bool at_end() const { return at_ == b_.size(); }

 private:
  uint32_t byte(std::size_t i) const { return static_cast<unsigned char>(b_[at_ + i]); }
  const std::string &b_;
  std::size_t at_;
};

uint32_t read_u32_at(const std::string &b, std::size_t at) {
  uint32_t v = 0;
  Reader(b, at).u32(v);
  return v;
}

bool refuse(std::string &error, std::string why) {
  error = std::move(why);
  return false;
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path &target) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    name_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(name_.data());
    if (fd_ < 0) name_.clear();
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &name() const { return name_; }
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void release() { name_.clear(); }

 private:
  std::string name_;
  int fd_ = -1;
};

std::string os_error(const std::string &what) {
  return what + ": " + std::strerror(errno);
}

// Makes the rename itself durable; a folder that cannot be synced is no error.
void sync_folder(const std::filesystem::path &file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string serialize(const Catalog &catalog) {
  std::string b(kMagic, sizeof kMagic);
  put_u32(b, kVersion);
  put_u32(b, 0);  // length, set below
  put_u32(b, 0);  // checksum, set below
  put_u32(b, static_cast<uint32_t>(catalog.entries.size()));
  put_u16(b, static_cast<uint16_t>(catalog.module_name.size()));
  b += catalog.module_name;
  put_u16(b, static_cast<uint16_t>(catalog.origin.size()));
  b += catalog.origin;
  for (const auto &[number, text] : catalog.entries) {
    put_u16(b, static_cast<uint16_t>(number));
    put_u32(b, static_cast<uint32_t>(text.size()));
    b += text;
  }
  set_u32(b, 12, static_cast<uint32_t>(b.size()));
  set_u32(b, 16, crc32(b.data() + kChecked, b.size() - kChecked));
  return b;
}

bool deserialize(const std::string &bytes, Catalog &out, std::string &error) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return refuse(error, "not a compiled message file (no TVXMSG mark at its start)");
  if (bytes.size() < kHeaderSize)
    return refuse(error, "truncated: the file ends inside its header");
  uint32_t version = read_u32_at(bytes, 8);
  if (version != kVersion)
    return refuse(error, "compiled message file of format version " + std::to_string(version) +
                             ", this host reads version " + std::to_string(kVersion) +
                             ": compile the source again");
  uint32_t length = read_u32_at(bytes, 12);
  if (bytes.size() < length)
    return refuse(error, "truncated: " + std::to_string(bytes.size()) + " of " +
                             std::to_string(length) + " bytes");
  if (bytes.size() > length)
    return refuse(error, "damaged: " + std::to_string(bytes.size() - length) +
                             " bytes after the end the header gives");
  if (crc32(bytes.data() + kChecked, bytes.size() - kChecked) != read_u32_at(bytes, 16))
    return refuse(error, "damaged: the checksum does not match the contents");

  // The checksum matched, so what follows only fails for a file that was
  // written wrongly; it is checked all the same, never trusted.
  Catalog c;
  Reader r(bytes, kChecked);
  uint32_t count = 0;
  uint16_t name_size = 0;
  if (!r.u32(count) || !r.u16(name_size) || !r.bytes(name_size, c.module_name))
    return refuse(error, "damaged: the module name runs past the end of the file");
  if (c.module_name.size() > kModuleNameMax || c.module_name.find('\0') != std::string::npos)
    return refuse(error, "damaged: the module name is not valid");
  uint16_t origin_size = 0;
  if (!r.u16(origin_size) || !r.bytes(origin_size, c.origin))
    return refuse(error, "damaged: the origin runs past the end of the file");
  int last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t number = 0;
    uint32_t size = 0;
    std::string text;
    if (!r.u16(number) || !r.u32(size) || !r.bytes(size, text))
      return refuse(error, "damaged: entry " + std::to_string(i + 1) + " of " +
                               std::to_string(count) + " runs past the end of the file");
    if (number < kFirstEntry || number > kLastEntry || number <= last)
      return refuse(error, "damaged: entry number " + std::to_string(number) +
                               " is out of range or out of order");
    if (text.find('\0') != std::string::npos)
      return refuse(error, "damaged: entry " + std::to_string(number) + " holds a NUL byte");
    last = number;
    c.entries.emplace(number, std::move(text));
  }
  if (!r.at_end()) return refuse(error, "damaged: bytes after the last entry");
  out = std::move(c);
  return true;
}

bool load_compiled(const std::filesystem::path &file, Catalog &out, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return refuse(error, os_error("cannot open " + file.string()));
  std::string bytes;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kFileMax)
      return refuse(error, "too large for a compiled message file: " + file.string());
  }
  if (in.bad()) return refuse(error, "cannot read " + file.string());
  return deserialize(bytes, out, error);
}

bool save_compiled(const Catalog &catalog, const std::filesystem::path &output,
                   std::string &error) {
  if (catalog.module_name.size() > kModuleNameMax)
    return refuse(
        error, "the module name is longer than " + std::to_string(kModuleNameMax) + " characters");
  if (catalog.origin.size() > kOriginMax) return refuse(error, "the origin is too long");
  for (const auto &[number, text] : catalog.entries) {
    if (number < kFirstEntry || number > kLastEntry)
      return refuse(error, "entry number " + std::to_string(number) + " is out of range");
    if (text.size() > kFileMax || text.find('\0') != std::string::npos)
      return refuse(error, "entry " + std::to_string(number) + " cannot be stored");
  }
  std::string bytes = serialize(catalog);
  TempFile temp(output);
  if (!temp.open())
    return refuse(error, os_error("cannot create a file beside " + output.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return refuse(error, os_error("cannot write " + temp.name()));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) return refuse(error, os_error("cannot sync " + temp.name()));
  if (::fchmod(temp.fd(), 0644) != 0)
    return refuse(error, os_error("cannot set the mode of " + temp.name()));
  if (!temp.close()) return refuse(error, os_error("cannot close " + temp.name()));
  if (::rename(temp.name().c_str(), output.c_str()) != 0)
    return refuse(error, os_error("cannot replace " + output.string()));
  temp.release();
  sync_folder(output);
  return true;
}

bool compile_file(const std::filesystem::path &source, const std::filesystem::path &output,
                  std::vector<Diagnostic> &errors) {
  const std::string name = source.string();
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    errors.push_back(Diagnostic{name, 0, 0, os_error("cannot open")});
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    errors.push_back(Diagnostic{name, 0, 0, "cannot read"});
    return false;
  }
  Catalog catalog;
  if (!parse_source(text.str(), name, catalog, errors)) return false;
  catalog.origin = source_origin(source, text.str());
  std::string error;
  if (!save_compiled(catalog, output, error)) {
    errors.push_back(Diagnostic{output.string(), 0, 0, error});
    return false;
  }
  return true;
}

// FNV-1a over the bytes: not a defence against anyone, only a fingerprint
// that changes with every edit, whatever the file's times say.
std::string source_origin(const std::filesystem::path &source, const std::string &bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
  std::string path = std::filesystem::absolute(source).lexically_normal().string();
  return path.substr(0, kOriginMax - 40) + "\n" + std::to_string(bytes.size()) + " " + digest;
}

std::optional<std::string> source_origin(const std::filesystem::path &source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return source_origin(source, text.str());
}

std::filesystem::path compiled_name(const std::filesystem::path &source) {
  std::string stem = source.stem().string();
  for (char &c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return stem + ".mcv";
}

}  // namespace torvanex::msg
