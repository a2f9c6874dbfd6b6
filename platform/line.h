// platform/line.h -- the far side of a COM port as the virtual PC sees
// it: a line it sends bytes to, receives bytes from, and whose carrier it
// watches. What carries the caller (standard input and output, an inherited
// descriptor, a TCP connection, a serial device or a pseudo-terminal; with
// or without telnet) is the host's business: the PC model holds a line only
// by pointer and never sees a descriptor, a termios or a socket. The host
// implements it, the PC model drives it; neither includes the other's own
// headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Line {

// The host's record of one stream (line_attachment.h).
struct LineAttachment;

// The COM ports a line can serve: COM1 to COM4, index 0 to 3.
constexpr int kLines = 4;

// Power-on: the settings are read again from VEXOGRAPH_COM1 to
// VEXOGRAPH_COM4, and every line held before is forgotten (its stream left
// open, so no caller is hung up; give it back first with lineRestore).
void linesPowerOn();

// COM port `index` wired to the inherited `descriptor` (speaking telnet or
// not) in place of VEXOGRAPH_COM<n>; `origin` names where the wiring came
// from in the reports. A line already attached keeps its stream.
void lineWire(int index, int descriptor, bool telnet, const char* origin);
// COM port `index` wired to the line the sysop named, written as a
// VEXOGRAPH_COM<n> value, in place of that variable's.
void lineWireNamed(int index, const char* setting, const char* origin);

// COM port `index`'s line, its stream opened on first use. Null when the
// setting names no line or the stream cannot be opened; `report` then says
// so for the sysop, naming the port and the setting.
LineAttachment* lineAttach(int index, char* report, size_t reportSize);

// The caller is there: dropped by end of file, hang-up, reset, a write error.
bool lineCarrier(const LineAttachment& line);

// Takes in what the stream holds, without waiting. At most every few
// platform entries after a look found nothing, unless the host is about to
// wait for the line (it then looks at once).
void lineIntake(LineAttachment& line);

// A look that lets the stream be: after a look found nothing, the next few
// pass without polling it, each counted here (true). False, counting
// nothing, when the stream is due to be read: lineIntake then.
bool lineLookPasses(LineAttachment& line);

// Every line is read at its next intake (real time passed: a wait, a pause).
void linesLookSoon();

bool lineByteWaiting(const LineAttachment& line);
uint8_t linePeek(const LineAttachment& line);   // only when a byte is waiting
uint8_t lineTake(LineAttachment& line);         // only when a byte is waiting

// Queues one byte for the caller; a full buffer is written out first.
// Dropped once the caller is gone.
void lineSend(LineAttachment& line, uint8_t byte);
// Writes everything held, waiting for the stream to take it.
void lineFlush(LineAttachment& line);
// Room for this many more bytes before lineSend has to write.
size_t lineRoom(const LineAttachment& line);
// Nothing is held for sending.
bool lineSendEmpty(const LineAttachment& line);

// More than about a banner frame of what was written waits in the stream for
// the caller (his link is slower than the door): the UART holds its next
// character back. Costs no system call between the line's writes once the
// answer was no. False where the queue cannot be seen (a pty's far side).
bool lineBacklogged(LineAttachment& line);
// The far side has taken everything written (on TCP: all but about a frame
// on its way), or the caller is gone. True where it cannot be seen.
bool lineDrained(LineAttachment& line);

// Drives DTR and RTS where the device has modem lines.
void lineSetModem(LineAttachment& line, bool dtr, bool rts);
// The modem lines as the device had them when opened (both up elsewhere).
void lineFoundModem(const LineAttachment& line, bool& dtr, bool& rts);

// Gives the stream back as it was found: terminal settings (with HUPCL),
// modem lines. The stream stays open, so the caller is not hung up.
void lineRestore(LineAttachment& line);

}  // namespace Line
