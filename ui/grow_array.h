// A growable array of fixed-size elements, each a number of 32-bit words. It
// owns its storage, not what the elements refer to. Portable: no platform headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tavisto::ui {

class GrowArray {
public:
    // width: element width in 32-bit words (at least 1). With growth off the
    // array grows one element at a time.
    GrowArray(int width, bool grow)
        : width(width < 1 ? 1 : (width > kMaxWidth ? kMaxWidth : width)), elementSize(4 * this->width) {
        if (!grow)
            growBy = 1;
        else if (elementSize <= 64)
            growBy = 64 / elementSize;
        else
            growBy = 4;
    }
    ~GrowArray() {
        count = 0;
        Release();
    }
    // One owner for the storage: copying would free it twice.
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;

    int Count() const { return count; }
    int Capacity() const { return capacity; }
    int Width() const { return width; }
    int GrowBy() const { return growBy; }
    std::uint32_t Fill() const { return fill; }
    int ElementSize() const { return elementSize; }
    const std::uint32_t* Items() const { return items; }
    // The word that new slots get; the program keeps the 0 of construction.
    void SetFill(std::uint32_t value) { fill = value; }

    // Makes sure n more elements fit behind the last one; their slots hold the
    // fill word. False, and nothing changed, when the storage can't be had.
    bool MakeRoom(int n) {
        if (n <= 0) return true;
        if (static_cast<long long>(count) + n <= capacity) {
            FillSlots(count, count + n);
            return true;
        }
        // Rounded up from the old capacity, not from the count.
        const long long wanted = static_cast<long long>(growBy) * ((static_cast<long long>(capacity) + growBy + n - 1) / growBy);
        if (wanted > MaxElements()) return false;
        const int newCapacity = static_cast<int>(wanted);
        const std::size_t bytes = static_cast<std::size_t>(newCapacity) * static_cast<std::size_t>(elementSize);
        void* grown = items == nullptr ? std::calloc(bytes, 1) : std::realloc(items, bytes);
        if (grown == nullptr) return false;  // the old storage, if any, is still ours
        items = static_cast<std::uint32_t*>(grown);
        FillSlots(capacity, newCapacity);
        capacity = newCapacity;
        return true;
    }

    // Appends n elements copied from source (n times the element size in bytes);
    // returns the first of them, or none when nothing was appended.
    std::uint32_t* Append(const void* source, int n) {
        if (n <= 0 || source == nullptr) return nullptr;
        // The source may lie in our own storage, which growing can move.
        const auto* from = static_cast<const unsigned char*>(source);
        const auto* begin = reinterpret_cast<const unsigned char*>(items);
        const bool inside = items != nullptr && from >= begin &&
                            from < begin + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(elementSize);
        const std::size_t offset = inside ? static_cast<std::size_t>(from - begin) : 0;
        if (!MakeRoom(n)) return nullptr;
        if (inside) from = reinterpret_cast<const unsigned char*>(items) + offset;
        std::uint32_t* first = Slot(count);
        std::memmove(first, from, static_cast<std::size_t>(n) * static_cast<std::size_t>(elementSize));
        count += n;
        return first;
    }

    // Gives back the storage beyond the last element: down to the count exactly,
    // or with rounding to the count rounded up to the growth step.
    void Compact(bool round) {
        if (count == 0) {
            Release();
            return;
        }
        int newCapacity;
        if (round) {
            if (capacity - count <= growBy) return;
            newCapacity = static_cast<int>(static_cast<long long>(growBy) * ((static_cast<long long>(count) + growBy - 1) / growBy));
        } else {
            if (capacity <= count) return;
            newCapacity = count;
        }
        void* shrunk = std::realloc(items, static_cast<std::size_t>(newCapacity) * static_cast<std::size_t>(elementSize));
        if (shrunk == nullptr) return;  // keeps the larger storage, which is still valid
        items = static_cast<std::uint32_t*>(shrunk);
        capacity = newCapacity;
    }

    // Word `word` of element i. Below 0 it is the fill word and nothing changes;
    // past the last element the array first grows to i + 1 elements, the new
    // ones holding the fill word. The fill word too when the storage can't be had.
    std::uint32_t At(int i, int word = 0) {
        if (i < 0 || word < 0 || word >= width) return fill;
        if (i >= count) {
            const long long more = static_cast<long long>(i) - count + 1;
            if (more > MaxElements() || !MakeRoom(static_cast<int>(more))) return fill;
            count = i + 1;
        }
        return Slot(i)[word];
    }

    // The words of element i, or none when there is no such element.
    const std::uint32_t* Element(int i) const { return i >= 0 && i < count ? Slot(i) : nullptr; }

private:
    // So that 4 × width and the byte count of any capacity stay representable.
    static constexpr int kMaxWidth = std::numeric_limits<int>::max() / 4;

    // The storage stays below 2 GiB, which a 32-bit process can't hold anyway.
    long long MaxElements() const { return std::numeric_limits<int>::max() / elementSize; }
    std::uint32_t* Slot(int i) const { return items + static_cast<std::size_t>(i) * static_cast<std::size_t>(width); }
    void FillSlots(int from, int to) {
        for (std::uint32_t *w = Slot(from), *end = Slot(to); w != end; ++w) *w = fill;
    }
    void Release() {
        std::free(items);
        items = nullptr;
        capacity = 0;
    }

    int count = 0;
    int capacity = 0;
    int width;
    int growBy = 1;
    std::uint32_t fill = 0;
    std::uint32_t* items = nullptr;
    int elementSize;
};

}  // namespace tavisto::ui
