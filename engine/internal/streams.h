// Buffered binary streams for the apply. Reads past the end of a file deliver
// zero bytes and say so; nothing is ever read or written past a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mdf_format.h"
#include "runtime/runtime.h"

namespace tavisto::engine::detail {

// Large enough that a transfer costs far more than its call; small enough
// that OLD's, the data section's and NEW's buffers stay in a core's L2 cache
// while the apply copies between them (1 MiB buffers measured slower).
inline constexpr std::size_t kStreamBufferSize = 256u << 10;

// n bytes from src to dst, without a library call for the short blocks
// that most operations move: two overlapping loads and stores.
inline void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n < 4) {
        for (std::size_t k = 0; k < n; ++k) dst[k] = src[k];
    } else {
        std::memcpy(dst, src, n);
    }
}

// Reads of a file at positions, seeking only when the file's own position is
// elsewhere. A short read is the end of the file (or a read error, which
// counts the same): reads from there on give nothing without asking again.
class PositionedReader {
public:
    explicit PositionedReader(std::FILE* file) : file_(file) {}

    // Up to n bytes at `at` into `into`; how many came.
    std::size_t ReadAt(std::uint64_t at, std::uint8_t* into, std::size_t n);
    // Where the file was seen to end; UINT64_MAX until then.
    std::uint64_t end() const { return end_; }

private:
    std::FILE* file_;
    std::uint64_t filePosition_ = UINT64_MAX;  // unknown until the first seek
    std::uint64_t end_ = UINT64_MAX;
};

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
        // Most reads are a few bytes inside the window.
        if (position_ >= windowStart_ && position_ - windowStart_ <= windowLength_ &&
            windowLength_ - static_cast<std::size_t>(position_ - windowStart_) >= n) {
            CopyBytes(dst, buffer_.get() + static_cast<std::size_t>(position_ - windowStart_), n);
            position_ += n;
            return true;
        }
        return ReadAcross(dst, n);
    }

    // The buffered bytes from the position on, and how many there are (0
    // where none); Skip then moves past those used.
    const std::uint8_t* Buffered(std::size_t* count) const {
        if (!InWindow()) {
            *count = 0;
            return nullptr;
        }
        const auto offset = static_cast<std::size_t>(position_ - windowStart_);
        *count = windowLength_ - offset;
        return buffer_.get() + offset;
    }
    void Skip(std::size_t n) { position_ += n; }

    std::uint8_t ReadByte() {
        if (InWindow()) return buffer_[static_cast<std::size_t>(position_++ - windowStart_)];
        std::uint8_t b;
        Read(&b, 1);
        return b;
    }

private:
    // A read whose bytes are not all in the window: refills as it goes.
    bool ReadAcross(std::uint8_t* dst, std::size_t n);

    bool InWindow() const {
        return position_ >= windowStart_ && position_ - windowStart_ < windowLength_;
    }

    bool Refill();

    PositionedReader file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t position_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    std::size_t readSize_ = kJumpRead;  // what the last refill asked for
};

// OLD as the apply reads it: reading on streams through one window that
// stays in the processor's cache, as the data section does; a jump loads
// the page it lands in into a cache of pages, so jumping back into what was
// read lately reads nothing. A page lives in the slot its number selects,
// and there is a slot for every page a jump can land in (the first 16 MiB
// and the block after them), so jumping all over OLD reads each of them at
// most once; only the pages jumped into take memory.
class OldStream {
public:
    static constexpr std::size_t kPage = 16u << 10;
    static constexpr std::size_t kMaxSlots = (mdf::kSeekLimit + mdf::kMaxBlockSize + kPage - 1) / kPage;  // 16 MiB + 1 page
    static constexpr std::size_t kWindow = kStreamBufferSize;
    static constexpr std::size_t kFirstStreamRead = 32u << 10;
    // An OLD up to this size is read once: whole into the cache of pages, by
    // the pass that takes its checksum, and the build reads nothing more.
    // Larger ones keep the checksum's own pass (in ranges on several threads
    // from 4 MiB on) and the build's reads, which leave the pages no jump
    // lands in unread and untouched.
    static constexpr std::uint64_t kHoldWholeUpTo = 4u << 20;
    static_assert(kHoldWholeUpTo <= kMaxSlots * kPage);

    // size: OLD's size, or -1 when it cannot be told; the cache holds no
    // more pages than OLD has.
    OldStream(std::FILE* file, std::int64_t size) : file_(file), size_(size) {
        if (size >= 0) {
            const std::uint64_t pages = (static_cast<std::uint64_t>(size) + kPage - 1) / kPage;
            slots_ = pages < 1 ? 1 : pages < kMaxSlots ? static_cast<std::size_t>(pages) : kMaxSlots;
        }
        window_.reset(new (std::nothrow) std::uint8_t[kWindow]);
        // An OLD held whole asks for large pages (fewer page faults): their
        // first page then starts on a large page's boundary.
        const bool held = Holdable(size);
        const std::size_t bytes = held ? (slots_ * kPage + kLargePage - 1) / kLargePage * kLargePage : slots_ * kPage;
        pagesMemory_.reset(new (std::nothrow) std::uint8_t[bytes + (held ? kLargePage : 0)]);
        if (pagesMemory_ != nullptr) {
            const auto at = reinterpret_cast<std::uintptr_t>(pagesMemory_.get());
            pages_ = pagesMemory_.get() + (held ? (kLargePage - at % kLargePage) % kLargePage : 0);
            if (held) tavisto::runtime::PreferLargePages(pages_, bytes);
        }
        tags_.reset(new (std::nothrow) Tag[slots_]());
    }

    bool ok() const { return window_ != nullptr && pages_ != nullptr && tags_ != nullptr; }

    // For an OLD of at most kHoldWholeUpTo bytes, before any read: reads the
    // file from its first byte to its end, holding the bytes its size gave
    // room for, and sets *crc to the CRC-32 of all it read, as FileCrc32
    // gives it (a read error ends it as the end would). False, with nothing
    // read, for a larger OLD or one whose size can't be told.
    bool HoldWhole(std::uint32_t* crc);

    void Seek(std::uint64_t position) { position_ = position; }
    std::uint64_t position() const { return position_; }

    // Fills dst with n bytes; bytes the file cannot deliver are zeros.
    // Returns whether all n came from the file.
    bool Read(std::uint8_t* dst, std::size_t n) {
        // Most reads are a block inside the bytes served.
        if (const std::uint64_t offset = position_ - currentStart_;
            offset < currentLength_ && currentLength_ - static_cast<std::size_t>(offset) >= n) {
            CopyBytes(dst, current_ + static_cast<std::size_t>(offset), n);
            position_ += n;
            return true;
        }
        while (n > 0) {
            if (position_ - currentStart_ >= currentLength_ && !Enter()) {
                std::memset(dst, 0, n);
                position_ += n;
                return false;
            }
            const auto offset = static_cast<std::size_t>(position_ - currentStart_);
            std::size_t take = currentLength_ - offset;
            if (take > n) take = n;
            CopyBytes(dst, current_ + offset, take);
            dst += take;
            n -= take;
            position_ += take;
        }
        return true;
    }

private:
    static bool Holdable(std::int64_t size) { return size >= 0 && static_cast<std::uint64_t>(size) <= kHoldWholeUpTo; }

    struct Tag {
        std::uint64_t page = UINT64_MAX;  // none
        std::size_t length = 0;           // bytes of it the file held
    };

    void Serve(std::uint64_t start, const std::uint8_t* bytes, std::size_t length) {
        currentStart_ = start;
        current_ = bytes;
        currentLength_ = length;
    }

    // Finds the bytes at the position: in the window, in a cached page, or
    // read. False when the file holds no byte there.
    bool Enter();
    // Refills the window from the position: twice the last read when the
    // window is read on, a short read when reading on from a page.
    bool StreamOn();
    bool LoadPage(std::uint64_t page, std::size_t slot);

    PositionedReader file_;
    std::int64_t size_;
    std::size_t slots_ = kMaxSlots;
    std::unique_ptr<std::uint8_t[]> window_;
    static constexpr std::size_t kLargePage = 2u << 20;
    std::unique_ptr<std::uint8_t[]> pagesMemory_;
    std::uint8_t* pages_ = nullptr;
    std::unique_ptr<Tag[]> tags_;
    std::uint64_t position_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    std::size_t streamRead_ = kFirstStreamRead;
    // The bytes reads are served from: the window or one page; none at first.
    std::uint64_t currentStart_ = 0;
    const std::uint8_t* current_ = nullptr;
    std::size_t currentLength_ = 0;
};

// NEW is written in whole pages but for its last piece: the kernel takes a
// write that ends inside a page clearly slower than one that does not. NEW
// is flushed to the disk before it takes its name (apply to a file, the
// install), so the system is asked to start writing it every kWriteBackStep
// bytes and at the end: the disk then works while the apply goes on, and the
// flush waits for less. A NEW built for standard output goes to the disk
// too, which a temporary in the page cache would have been spared.
class OutputStream {
public:
    static constexpr std::size_t kCapacity = kStreamBufferSize;
    static constexpr std::size_t kPage = 4096;
    static constexpr std::uint64_t kWriteBackStep = 2u << 20;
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
    void Flush();

private:
    // Writes the whole pages and moves the part page that is left to the front.
    void WriteWholePages();
    void Write(std::size_t n);

    std::FILE* file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;      // bytes handed to the file
    std::uint64_t writtenBack_ = 0;  // of them, those the write-back was asked for
};

}  // namespace tavisto::engine::detail
