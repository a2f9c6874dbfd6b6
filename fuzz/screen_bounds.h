// fuzz/screen_bounds.h -- follows the cursor through what the door writes
// and tells whether every character lands on the 80x24 screen.
//
// The door's screen is an ANSI terminal of 80 columns and 24 rows. A byte
// that would be written to the right of column 80, below row 24 or at a
// position below 1 would wrap, scroll the caller's screen or be lost; a
// control byte or an escape sequence the door never composes would let file
// content steer the caller's terminal. Either is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ScreenBounds {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 24;

    // Takes bytes as the terminal receives them; an escape sequence may be
    // split between two calls. Returns false from the first fault on.
    bool feed(const uint8_t* bytes, size_t count);
    bool feed(const std::string& bytes) {
        return feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    bool ok() const { return fault_.empty(); }
    // What went wrong first, with the byte offset; empty while all is well.
    const std::string& fault() const { return fault_; }

    int column() const { return column_; }
    int row() const { return row_; }
    // Characters written so far.
    size_t written() const { return written_; }

    // Back to the top left corner, no fault, nothing written.
    void reset(int column = 1, int row = 1);

private:
    enum class Parse { Text, Escape, Csi };

    void fail(const std::string& what);
    void finishCsi(uint8_t final);

    Parse parse_ = Parse::Text;   // where the parser stands in an escape sequence
    int params_[16] = {};         // CSI parameters read so far
    int paramCount_ = 0;          // parameters begun (a ';' begins the next)
    bool paramOpen_ = false;      // digits of the last parameter are being read
    int column_ = 1;              // where the next character goes; may stand past the edge
    int row_ = 1;
    size_t offset_ = 0;           // bytes taken so far, for the fault's position
    size_t written_ = 0;          // characters written
    std::string fault_;           // the first fault, empty while all is well
};
