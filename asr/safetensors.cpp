/*
 * Opens a safetensors file and hands out its tensors as floats. open maps the file and passes the
 * bytes to openBytes, which has readTensorIndex check the header and every entry before get uses
 * an offset. get therefore does no bounds checks of its own. F32 data that is aligned is returned
 * in place; the rest is converted into buffers the TensorFile keeps, so tensors must not outlive
 * it or the bytes it was given.
 */
#include "safetensors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asr {

namespace {

// Bounds the JSON that will be parsed, since the length comes from the file itself.
constexpr std::uint64_t largestHeader = 100'000'000;

std::size_t elementSize(DType type) { return type == DType::f32 ? 4 : 2; }

bool dtypeNamed(const std::string& name, DType& type) {
  if (name == "F32") type = DType::f32;
  else if (name == "F16") type = DType::f16;
  else if (name == "BF16") type = DType::bf16;
  else return false;
  return true;
}

// A non-negative integer that fits a size, from a JSON value of any kind.
bool sizeValue(const nlohmann::json& value, std::size_t& out) {
  if (!value.is_number_unsigned()) return false;
  const auto n = value.get<std::uint64_t>();
  if (n > std::numeric_limits<std::size_t>::max()) return false;
  out = static_cast<std::size_t>(n);
  return true;
}

// Checks one header entry and fills entry with its type, shape and offsets, which count from the
// start of the data, not of the file. Returns the problem as text, empty when the entry holds
// together.
std::string readEntry(const std::string& name, const nlohmann::json& value, std::size_t dataSize, TensorEntry& entry) {
  const auto bad = [&](const std::string& what) { return "tensor " + name + " " + what; };
  if (!value.is_object()) return bad("is not described by an object");
  const auto dtype = value.find("dtype");
  const auto shape = value.find("shape");
  const auto offsets = value.find("data_offsets");
  if (dtype == value.end() || !dtype->is_string()) return bad("has no dtype");
  if (!dtypeNamed(dtype->get<std::string>(), entry.dtype)) return bad("has a dtype that cannot be used (" + dtype->get<std::string>() + ")");
  if (shape == value.end() || !shape->is_array() || shape->size() > 8) return bad("has no usable shape");
  // Starts at 1, so an empty shape is a scalar of one element.
  std::size_t count = 1;
  for (const auto& dim : *shape) {
    std::size_t n = 0;
    if (!sizeValue(dim, n)) return bad("has a shape that is not a list of sizes");
    // Divides before multiplying, so the product cannot wrap round to a small count that would
    // pass the size check. A zero dimension skips the division and makes the count 0.
    if (n != 0 && count > std::numeric_limits<std::size_t>::max() / n) return bad("is too large");
    count *= n;
    entry.shape.push_back(n);
  }
  if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2 || !sizeValue((*offsets)[0], entry.begin) ||
      !sizeValue((*offsets)[1], entry.end))
    return bad("has no data offsets");
  // begin <= end must hold before the subtraction below, which would wrap otherwise.
  if (entry.begin > entry.end || entry.end > dataSize) return bad("lies outside the file's data");
  // The range must fit exactly: shape [2, 3] in F16 needs 6 * 2 = 12 bytes.
  if (count > std::numeric_limits<std::size_t>::max() / elementSize(entry.dtype) ||
      entry.end - entry.begin != count * elementSize(entry.dtype))
    return bad("has a byte range that does not match its shape");
  return "";
}

}  // namespace

std::size_t Tensor::size() const {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

// Widens by moving the bits: the exponent is rebiased by 127 - 15 = 112 and the mantissa shifted
// from 10 bits to 23. 0x3c00 has exponent 15, which becomes 127, so the result is 1.0. No value is
// rounded.
float halfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1f;
  std::uint32_t mantissa = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    // Infinity and NaN take the largest float exponent, and a NaN keeps its payload.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal: normalise it
    // A half subnormal is a normal float. Each shift towards the implicit leading bit lowers the
    // exponent by one: 0x0001 takes ten shifts, 113 becomes 103, and the value is 2^-24.
    exponent = 113;
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A bfloat16 is the upper half of a float, so 0x3f80 becomes 0x3f800000, which is 1.0.
float bfloat16ToFloat(std::uint16_t b) {
  const std::uint32_t bits = static_cast<std::uint32_t>(b) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::string readTensorIndex(std::string_view file, TensorIndex& index) {
  index = {};
  if (file.size() < 8) return "is truncated (no header)";
  std::uint64_t length = 0;
  // The length is little-endian; going from the last byte to the first gives the same value on any
  // host. The unsigned cast stops bytes of 0x80 and above from being sign-extended.
  for (int n = 7; n >= 0; --n) length = (length << 8) | static_cast<unsigned char>(file[n]);
  // Compared with size - 8 rather than by adding 8 to length, which could overflow. The size is
  // already known to be at least 8.
  if (length > file.size() - 8) return "has a header longer than the file";
  if (length > largestHeader) return "has a header over 100 MB";
  const nlohmann::json header = nlohmann::json::parse(file.substr(8, length), nullptr, /*allow_exceptions=*/false);
  if (header.is_discarded()) return "has a header that is not JSON";
  if (!header.is_object()) return "has a header that is not a JSON object";
  index.dataStart = 8 + static_cast<std::size_t>(length);
  const std::size_t dataSize = file.size() - index.dataStart;
  for (const auto& [name, value] : header.items()) {
    if (name == "__metadata__") continue;
    TensorEntry entry;
    if (std::string error = readEntry(name, value, dataSize, entry); !error.empty()) {
      // A failed read leaves an empty index, so no lookup finds a half-checked file.
      index = {};
      return error;
    }
    index.tensors.emplace(name, std::move(entry));
  }
  // No two tensors share a byte.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Empty tensors share no bytes, yet one placed inside another's range would look like an overlap
  // after sorting.
  for (const auto& [name, entry] : index.tensors)
    if (entry.end > entry.begin) ranges.emplace_back(entry.begin, entry.end);
  std::sort(ranges.begin(), ranges.end());
  // Once sorted by start, comparing neighbours is enough: if each range ends by the next one's
  // start, none reaches further. (0, 8) and (8, 16) pass, (0, 8) and (4, 12) do not.
  for (std::size_t n = 1; n < ranges.size(); ++n) {
    if (ranges[n].first < ranges[n - 1].second) {
      index = {};
      return "has tensors whose data overlap";
    }
  }
  return "";
}

TensorFile::~TensorFile() {
  if (map_) ::munmap(map_, mapSize_);
}

std::string TensorFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot be opened";
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file examined is the one mapped.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return "is not a regular file";
  }
  mapSize_ = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file gets its own message.
  if (mapSize_ == 0) {
    ::close(fd);
    return "is truncated (no header)";
  }
  // Private and read-only: the pages are the page cache's, shared with any
  // other process that maps the same file.
  map_ = ::mmap(nullptr, mapSize_, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map_ == MAP_FAILED) {
    // MAP_FAILED is not null, and the destructor would try to unmap it.
    map_ = nullptr;
    return "cannot be mapped";
  }
  return openBytes({static_cast<const char*>(map_), mapSize_});
}

// Keeps a view, not a copy: the caller's bytes must stay in place as long as this object and its
// tensors are used.
std::string TensorFile::openBytes(std::string_view bytes) {
  bytes_ = bytes;
  return readTensorIndex(bytes_, index_);
}

// An unknown name gives a default Tensor rather than an error. Each call that converts makes a new
// buffer, even for a name asked for before.
Tensor TensorFile::get(const std::string& name) {
  const auto found = index_.tensors.find(name);
  if (found == index_.tensors.end()) return {};
  const TensorEntry& entry = found->second;
  const char* at = bytes_.data() + index_.dataStart + entry.begin;
  const std::size_t count = (entry.end - entry.begin) / elementSize(entry.dtype);
  Tensor tensor{nullptr, entry.shape};
  // The header can have any length, so the data may start at an address where reading a float
  // directly is undefined; such tensors are copied bytewise.
  if (entry.dtype == DType::f32 && reinterpret_cast<std::uintptr_t>(at) % alignof(float) == 0) {
    tensor.data = reinterpret_cast<const float*>(at);
    return tensor;
  }
  auto copy = std::make_unique<float[]>(count ? count : 1);
  for (std::size_t n = 0; n < count; ++n) {
    if (entry.dtype == DType::f32) {
      std::memcpy(&copy[n], at + 4 * n, 4);
    } else {
      std::uint16_t raw;
      std::memcpy(&raw, at + 2 * n, 2);
      copy[n] = entry.dtype == DType::f16 ? halfToFloat(raw) : bfloat16ToFloat(raw);
    }
  }
  tensor.data = copy.get();
  // Moving the unique_ptr leaves the array where it is, so the pointer taken above stays valid
  // even when copies_ grows.
  copies_.push_back(std::move(copy));
  return tensor;
}

}  // namespace asr
