// platform/host/line_carrier.cpp -- when a line's carrier drops. A caller
// who sends a line with Enter and hangs up at once has his bytes arrive with
// the end of the stream. On a modem line they come well before the carrier
// goes and the door has long taken them; here the carrier stays up until
// they are taken and a moment after the last of them came in. A caller who
// hangs up with nothing on its way loses the carrier at once.
#include "platform/host/line_attachment.h"
#include "platform/host/process.h"

namespace Line {

namespace {

constexpr uint64_t kCarrierAfterInputMs = 500;
uint64_t carrierAfterInputMs = kCarrierAfterInputMs;   // setCarrierAfterInput changes it

}  // namespace

void noteInput(LineAttachment& line) { line.lastInputMs = Host::monotonicMs(); }

void followGone(LineAttachment& line) {
    if (line.gone && !lineByteWaiting(line) && Host::monotonicMs() >= line.lastInputMs + carrierAfterInputMs)
        line.carrier = false;
}

void noteGone(LineAttachment& line) {
    line.gone = true;
    followGone(line);
}

bool lineCarrier(const LineAttachment& line) { return line.carrier; }

void setCarrierAfterInput(unsigned milliseconds) { carrierAfterInputMs = milliseconds; }

int linesWakeWithinMs() {
    int soonest = -1;
    const uint64_t now = Host::monotonicMs();
    for (const LinePort& port : lines.port) {
        const LineAttachment& line = lineOf(port);
        if (!port.attached || !line.gone || !line.carrier) continue;
        const uint64_t due = line.lastInputMs + carrierAfterInputMs;
        const int left = due > now ? static_cast<int>(due - now) : 0;
        if (soonest < 0 || left < soonest) soonest = left;
    }
    return soonest;
}

}  // namespace Line
