// platform/text.h -- the door's string: code page 437 bytes with a declared
// capacity, held in a fixed array.
//
// This is the language's own short string as the door was written for it:
// at most 255 bytes, a length byte, and an assignment that keeps the first
// `Capacity` bytes of a longer value. The door never allocates, so no
// std::string appears in its code paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// What a text holds. A text costs only the bytes it holds: made at run time,
// nothing past `length` is set (the door makes dozens of short ones, a cursor
// move or a number, for every panel it draws), and nothing past `length` is
// ever read: a C call that wants a string ended by a NUL gets a copy of its
// own with the NUL, or a length with it ("%.*s"). Only where the compiler
// lays a text down ahead of time (a table of literal texts) is every byte
// given a value, as a constant must have; this sits in a base of its own so
// that every constructor of a text gets it without naming it.
template <size_t Capacity>
struct TextStore {
    uint8_t length = 0;        // bytes in use, 0 to Capacity
    uint8_t bytes[Capacity];   // the text; bytes past `length` are neither set nor read

    constexpr TextStore() {
        if (std::is_constant_evaluated())
            for (size_t i = 0; i < Capacity; ++i) bytes[i] = 0;
    }
};

template <size_t Capacity>
struct Text : TextStore<Capacity> {
    static_assert(Capacity >= 1 && Capacity <= 255, "a Text holds 1 to 255 bytes");

    using TextStore<Capacity>::length;
    using TextStore<Capacity>::bytes;

    Text() = default;
    // constexpr, so that a table of literal texts (the title picture, the
    // banner's frames) is laid down when the program is built, not copied
    // into place by code run before the door's first step.
    constexpr Text(const char* literal) { assign(literal); }  // NOLINT: literals read as texts

    template <size_t Other>
    Text(const Text<Other>& other) { assign(other.bytes, other.length); }  // NOLINT

    static constexpr size_t capacity() { return Capacity; }

    void clear() { length = 0; }

    // Keeps the first Capacity bytes of a longer value, as the door's string does.
    void assign(const uint8_t* source, size_t count) {
        length = static_cast<uint8_t>(count < Capacity ? count : Capacity);
        if (length > 0) std::memmove(bytes, source, length);
    }
    // Reads no further than it keeps. A plain loop, where the strlen and
    // memmove of the other assign would keep the compiler from laying a
    // literal's text down ahead of time.
    constexpr void assign(const char* literal) {
        if (!std::is_constant_evaluated()) {
            // At run time the compiler knows a literal's length and copies
            // its bytes in a store or two.
            assign(reinterpret_cast<const uint8_t*>(literal), std::strlen(literal));
            return;
        }
        size_t count = 0;
        while (count < Capacity && literal[count] != '\0') {
            bytes[count] = static_cast<uint8_t>(literal[count]);
            ++count;
        }
        length = static_cast<uint8_t>(count);
    }

    // Appending past the capacity drops the bytes that do not fit.
    void append(uint8_t byte) {
        if (length < Capacity) bytes[length++] = byte;
    }
    void append(const uint8_t* source, size_t count) {
        const size_t room = Capacity - length;
        if (count > room) count = room;
        if (count > 0) std::memcpy(bytes + length, source, count);
        length = static_cast<uint8_t>(length + count);
    }
    // A literal is mostly a byte or two ("\x1b[", ";"): a plain loop that
    // stops at the capacity costs less than a strlen and a copy called for it.
    void append(const char* literal) {
        uint8_t* end = bytes + length;
        const uint8_t* const full = bytes + Capacity;
        while (end < full && *literal != '\0') *end++ = static_cast<uint8_t>(*literal++);
        length = static_cast<uint8_t>(end - bytes);
    }
    template <size_t Other>
    void append(const Text<Other>& other) { append(other.bytes, other.length); }

    // Drops the last byte; nothing happens on an empty text.
    void dropLast() {
        if (length > 0) --length;
    }

    uint8_t operator[](size_t index) const { return bytes[index]; }

    template <size_t Other>
    bool operator==(const Text<Other>& other) const {
        return length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
    }
    bool operator==(const char* literal) const {
        size_t n = std::strlen(literal);
        return n == length && std::memcmp(bytes, literal, n) == 0;
    }
};

// The capacity every Part uses unless it names another.
using LongText = Text<255>;

template <size_t A, size_t B>
Text<255> operator+(const Text<A>& left, const Text<B>& right) {
    Text<255> joined(left);
    joined.append(right);
    return joined;
}
template <size_t A>
Text<255> operator+(const Text<A>& left, const char* right) {
    Text<255> joined(left);
    joined.append(right);
    return joined;
}
