// effects/sweep.cpp -- the sweep styles 9 to 13 and the wave (15): every
// character, spaces included, is coloured by its column in the wall field and
// by bands that move one step per line of a wall display.
#include "effects/decide.h"
#include "effects/effects.h"

namespace {

// A band is four single columns or a range of columns. Its bounds are given
// as an offset from one of the line's band origins (a style has one or two).
enum class BandShape : uint8_t { Pairs, Range };

struct BandBound {
    uint8_t origin;   // which origin the offset counts from: 0 or 1
    int8_t offset;    // columns right of that origin
};

struct Band {
    BandShape shape;     // Pairs: all four bounds are columns; Range: bounds 0 and 1
    BandBound bound[4];  // the columns, or the lower and upper bound of the range
    uint8_t colour;      // IBM foreground of a column in the band
};

struct SweepStyle {
    uint8_t bandCount;   // bands in use, tried in order: the first that holds decides
    Band bands[6];       // the style's bands
    uint8_t baseColour;  // a column in no band
};

constexpr Band pairs(uint8_t origin, int8_t a, int8_t b, int8_t c, int8_t d, uint8_t colour) {
    return {BandShape::Pairs, {{origin, a}, {origin, b}, {origin, c}, {origin, d}}, colour};
}
constexpr Band range(uint8_t originLo, int8_t lo, uint8_t originHi, int8_t hi, uint8_t colour) {
    return {BandShape::Range, {{originLo, lo}, {originHi, hi}, {0, 0}, {0, 0}}, colour};
}

// The bar: two end columns each side of a four-column core (origin: barStart).
constexpr SweepStyle barStyle(uint8_t ends, uint8_t core, uint8_t base) {
    return {2, {pairs(0, 0, 1, 6, 7, ends), range(0, 2, 0, 5, core)}, base};
}

// One 14-column band: outer pair, inner pair, six-column core, inner, outer.
// The inner pair and the core are tried before the outer pair.
constexpr Band innerPair(uint8_t origin, uint8_t colour) { return pairs(origin, 2, 3, 10, 11, colour); }
constexpr Band bandCore(uint8_t origin, uint8_t colour) { return range(origin, 4, origin, 9, colour); }
constexpr Band outerPair(uint8_t origin, uint8_t colour) { return pairs(origin, 0, 1, 12, 13, colour); }

// Indexed by style - 9; slot 5 (style 14) is a word style and unused here.
// Style 15's origins are the wave's lo and hi: white [lo, hi], then its
// bright green edges [lo - 3, lo] and [hi, hi + 3].
constexpr SweepStyle kSweepStyles[7] = {
    /* 9 */ barStyle(7, 8, 3),
    /* 10 */ barStyle(12, 15, 4),
    /* 11 */ {6, {innerPair(0, 13), bandCore(0, 15), outerPair(0, 5), innerPair(1, 11), bandCore(1, 15), outerPair(1, 3)}, 8},
    /* 12 */ {6, {innerPair(0, 10), bandCore(0, 15), outerPair(0, 2), innerPair(1, 10), bandCore(1, 15), outerPair(1, 2)}, 8},
    /* 13 */ {3, {innerPair(0, 11), bandCore(0, 3), outerPair(0, 9)}, 1},
    /* 14 */ {0, {}, 0},
    /* 15 */ {3, {range(0, 0, 1, 0, 15), range(0, -3, 0, 0, 10), range(1, 0, 1, 3, 10)}, 2},
};

// Halves go away from zero, the way the wave was tabled.
int16_t roundToNearest(double value) {
    return static_cast<int16_t>(value < 0 ? -static_cast<int32_t>(-value + 0.5)
                                          : static_cast<int32_t>(value + 0.5));
}

// Membership is decided on 8 bits, the width the columns were compared in:
// a column of -1 meets a bound of -1 (both 255), and a range whose upper
// bound wraps below its lower one is empty.
bool bandHolds(const Band& band, const int16_t origins[2], int16_t column) {
    const auto at = [&](uint8_t k) {
        return static_cast<uint8_t>(origins[band.bound[k].origin] + band.bound[k].offset);
    };
    const uint8_t f = static_cast<uint8_t>(column);
    if (band.shape == BandShape::Pairs) return f == at(0) || f == at(1) || f == at(2) || f == at(3);
    return at(0) <= f && f <= at(1);
}

// Steps the style's state once (even for an empty line) and returns the
// line's band origins.
void stepBands(uint8_t style, int16_t origins[2]) {
    switch (style) {
        case 9:
        case 10:
            origins[0] = ++effectState.barStart;
            origins[1] = 0;
            break;
        case 11:
        case 12:
            origins[0] = ++effectState.firstBandStart;
            origins[1] = ++effectState.secondBandStart;
            break;
        case 13:
            origins[0] = --effectState.leftwardBandStart;
            origins[1] = 0;
            break;
        default: {  // 15: the white band swells and shrinks about the middle
            ++effectState.waveStep;
            const int16_t v = roundToNearest(10.0 * Platform::sine(0.188 * effectState.waveStep));
            origins[0] = static_cast<int16_t>(18 - v);
            origins[1] = static_cast<int16_t>(25 + v);
            break;
        }
    }
}

}  // namespace

// Field column: the character's column in the 42-column wall field when the
// line is centred as the wall centres it (start 31 - n div 2). The wave
// rounds the other way on odd lengths and so stands one screen column right.
void decideSweepLine(const LongText& line, uint8_t style, EffectLine& out) {
    int16_t origins[2];
    stepBands(style, origins);
    const SweepStyle& sweep = kSweepStyles[style - 9];
    const int16_t n = line.length;
    const int16_t shift = style == 15 ? static_cast<int16_t>(21 - (n + 1) / 2) : static_cast<int16_t>(21 - n / 2);
    for (int16_t p = 1; p <= n; ++p) {
        const int16_t column = static_cast<int16_t>(p + shift);
        uint8_t colour = sweep.baseColour;
        for (uint8_t b = 0; b < sweep.bandCount; ++b) {
            if (bandHolds(sweep.bands[b], origins, column)) {
                colour = sweep.bands[b].colour;
                break;
            }
        }
        EffectCell& cell = out.cells[out.count++];
        cell.character = line[static_cast<size_t>(p - 1)];
        cell.colour = colour;
    }
}
