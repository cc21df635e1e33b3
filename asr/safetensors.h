#pragma once
// A safetensors file read as untrusted input: an 8-byte little-endian header
// length, that many bytes of JSON naming each tensor's dtype, shape and byte
// range, then the data. The header is checked whole before any tensor is
// used; a tensor is then a pointer into the read-only mapping (F32, aligned)
// or an F32 copy made once (F16, BF16, or a misaligned F32 range).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asr {

enum class DType { f32, f16, bf16 };

struct TensorEntry {
  DType dtype = DType::f32;
  std::vector<std::size_t> shape;
  std::size_t begin = 0, end = 0;  // byte range within the data, after the header
};

struct TensorIndex {
  std::map<std::string, TensorEntry> tensors;
  std::size_t dataStart = 0;  // offset of the data in the file
};

// Reads the header of a whole file's bytes. Returns what is wrong with it,
// empty when every rule holds: the length within the file and at most
// 100 MB, JSON that parses into an object of tensor entries, known dtypes,
// shapes whose byte size is the entry's range, ranges inside the data and
// not overlapping.
std::string readTensorIndex(std::string_view file, TensorIndex& index);

// A tensor's values as F32, with its shape.
struct Tensor {
  const float* data = nullptr;
  std::vector<std::size_t> shape;
  std::size_t size() const;
};

class TensorFile {
 public:
  TensorFile() = default;
  ~TensorFile();
  TensorFile(const TensorFile&) = delete;
  TensorFile& operator=(const TensorFile&) = delete;

  // Maps the file read-only and reads its header; the error sentence's
  // subject when it cannot (empty on success).
  std::string open(const std::string& path);
  // The same over bytes the caller keeps alive (tests, fuzzing).
  std::string openBytes(std::string_view bytes);

  const TensorIndex& index() const { return index_; }
  // The tensor as F32 (converted or copied once when it must be); null
  // data when there is no such tensor.
  Tensor get(const std::string& name);

 private:
  std::string_view bytes_;
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
  TensorIndex index_;
  std::vector<std::unique_ptr<float[]>> copies_;
};

// IEEE half and bfloat16 to float.
float halfToFloat(std::uint16_t h);
float bfloat16ToFloat(std::uint16_t b);

}  // namespace asr
