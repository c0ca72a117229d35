// Buffered binary streams for the build. Reads past the end of a file deliver
// zero bytes and say so; nothing is ever read or written past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "../platform/runtime/runtime.h"

namespace engine_detail {

// Large enough that a transfer costs far more than its call; small enough
// that OLD's, the data section's and NEW's buffers stay in a core's L2 cache
// while the build copies between them (1 MiB buffers measured slower).
inline constexpr std::size_t kStreamBufferSize = 256u << 10;

class InputStream {
public:
    static constexpr std::size_t kCapacity = kStreamBufferSize;
    static constexpr std::size_t kJumpRead = 16u << 10;

    InputStream(std::FILE* file, std::uint64_t position)
        : file_(file), buffer_(new (std::nothrow) std::uint8_t[kCapacity]), position_(position) {}

    bool ok() const { return buffer_ != nullptr; }

    void Seek(std::uint64_t position) { position_ = position; }
    std::uint64_t position() const { return position_; }

    // Fills dst with n bytes; bytes the file cannot deliver are zeros.
    // Returns whether all n came from the file.
    bool Read(std::uint8_t* dst, std::size_t n) {
        while (n > 0) {
            if (!InWindow() && (position_ >= end_ || !Refill())) {
                std::memset(dst, 0, n);
                position_ += n;
                return false;
            }
            const std::size_t offset = static_cast<std::size_t>(position_ - windowStart_);
            std::size_t take = windowLength_ - offset;
            if (take > n) take = n;
            std::memcpy(dst, buffer_.get() + offset, take);
            dst += take;
            n -= take;
            position_ += take;
        }
        return true;
    }

    // The next n bytes where the buffer holds them all, the position moved
    // past them; nullptr (nothing moved) where it does not.
    const std::uint8_t* Take(std::size_t n) {
        if (!InWindow() || windowLength_ - static_cast<std::size_t>(position_ - windowStart_) < n) return nullptr;
        const std::uint8_t* p = buffer_.get() + static_cast<std::size_t>(position_ - windowStart_);
        position_ += n;
        return p;
    }

    std::uint8_t ReadByte() {
        if (InWindow()) return buffer_[static_cast<std::size_t>(position_++ - windowStart_)];
        std::uint8_t b;
        Read(&b, 1);
        return b;
    }

private:
    bool InWindow() const {
        return position_ >= windowStart_ && position_ - windowStart_ < windowLength_;
    }

    // Reading on from the window's end doubles the read, up to the whole
    // buffer; a jump reads kJumpRead bytes, since it is often followed by a
    // few blocks and another jump.
    bool Refill() {
        const bool onward = windowLength_ > 0 && position_ == windowStart_ + windowLength_;
        readSize_ = !onward ? kJumpRead : readSize_ < kCapacity / 2 ? readSize_ * 2 : kCapacity;
        windowStart_ = position_;
        windowLength_ = 0;
        if (filePosition_ != position_) {
            if (!tavisto::runtime::Seek(file_, position_)) {
                end_ = position_;
                return false;
            }
            filePosition_ = position_;
        }
        const std::size_t got = std::fread(buffer_.get(), 1, readSize_, file_);
        filePosition_ += got;
        windowLength_ = got;
        // A short read is the end of the file (or a read error, which counts
        // the same): reads beyond it give zeros without asking the file again.
        if (got < readSize_) end_ = filePosition_;
        return got > 0;
    }

    std::FILE* file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t position_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    std::uint64_t filePosition_ = UINT64_MAX;  // unknown until the first seek
    std::uint64_t end_ = UINT64_MAX;           // where the file ended, once seen
    std::size_t readSize_ = kJumpRead;          // what the last refill asked for
};

// NEW is written in whole pages but for its last piece: the kernel takes a
// write that ends inside a page clearly slower than one that does not.
class OutputStream {
public:
    static constexpr std::size_t kCapacity = kStreamBufferSize;
    static constexpr std::size_t kPage = 4096;
    // The most Reserve can hand out: the buffer less the part page it keeps.
    static constexpr std::size_t kMaxReserve = kCapacity - kPage;

    explicit OutputStream(std::FILE* file)
        : file_(file), buffer_(new (std::nothrow) std::uint8_t[kCapacity]) {}
    ~OutputStream() { Flush(); }

    bool ok() const { return buffer_ != nullptr; }

    // Room for n contiguous bytes (n at most kMaxReserve) at the end of the
    // buffer, for the caller to fill and then Commit, so blocks are built in
    // place rather than copied in.
    std::uint8_t* Reserve(std::size_t n) {
        if (kCapacity - used_ < n) WriteWholePages();
        return buffer_.get() + used_;
    }
    void Commit(std::size_t n) { used_ += n <= kCapacity - used_ ? n : kCapacity - used_; }

    // Writes everything. Write errors are left to the final checksum of NEW to report.
    void Flush() {
        if (used_ > 0 && buffer_) std::fwrite(buffer_.get(), 1, used_, file_);
        used_ = 0;
    }

private:
    // Writes the whole pages and moves the part page that is left to the front.
    void WriteWholePages() {
        const std::size_t whole = used_ / kPage * kPage;
        if (whole == 0) return;
        std::fwrite(buffer_.get(), 1, whole, file_);
        std::memmove(buffer_.get(), buffer_.get() + whole, used_ - whole);
        used_ -= whole;
    }

    std::FILE* file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace engine_detail
