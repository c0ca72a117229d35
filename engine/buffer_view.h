// A read-only range of bytes in memory whose sub-ranges are checked without
// overflow: offsets and lengths come from patch files and may be anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavisto::mdf {

class BufferView {
public:
    BufferView() = default;
    BufferView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    BufferView(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Whether the `length` bytes from `offset` all lie inside.
    bool Covers(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // The bytes from `offset`, at most `length` of them; empty past the end.
    BufferView Sub(std::uint64_t offset, std::uint64_t length) const {
        if (offset >= size_) return {};
        const std::uint64_t held = size_ - offset;
        return {data_ + offset, static_cast<std::size_t>(length < held ? length : held)};
    }
    // The `length` bytes from `offset`, or nullptr when they are not all inside.
    const std::uint8_t* At(std::uint64_t offset, std::uint64_t length) const {
        return Covers(offset, length) ? data_ + offset : nullptr;
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tavisto::mdf
