// The host's side of the QFP protocol, for tests, benchmarks and the demo:
// version, authentication, initialisation, answers to the viewer's messages,
// a scripted sequence of server messages, and screen updates of a synthetic
// desktop that changes over time, in the pixel format the viewer set and the
// encoding a host chooses from the viewer's SetEncodings list (or a forced
// one).  It serves one session on two connected (and keyed) blastsocks: the
// control stream and the update stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/host_choice.h"
#include "zarvik/framebuffer/pixel_format.h"
#include "zarvik/hostsim/host_drawing.h"
#include "zarvik/hostsim/host_transfer.h"
#include "zarvik/hostsim/office_desktop.h"
#include "zarvik/hostsim/replay.h"
#include "zarvik/transport/blastsock.h"

namespace zarvik::hostsim {

using Bytes = std::vector<uint8_t>;

struct HostConfig {
  int major = 3, minor = 8;
  // Bytes 8-11 of the version message (after the 8-character text).
  std::string versionTail = std::string(4, '\0');
  int authScheme = 2;  // 0 refuse, 1 none, 2 challenge
  std::string password = "secret";
  std::string refusalReason = "Connection refused";
  // Result sent after a wrong response: 1 (try again) or 2 (too many tries).
  uint32_t wrongPasswordResult = 1;
  uint16_t width = 640, height = 480;
  fb::PixelFormat format = fb::PixelFormat::TrueColour32();
  std::string name = "hostsim";
  uint8_t modeA = 0, modeB = 0;
  uint16_t modeC = 0;
  uint8_t captureMode = 0;
  uint8_t caps = 0x03;
  // Server messages sent on the control stream right after initialisation,
  // as they stand (malformed ones included).
  std::vector<Bytes> controlScript;
  // Raw bytes sent on the update stream after initialisation.
  std::vector<Bytes> updateScript;
  // Incremental updates: CopyRect for the moved band (when the viewer lists
  // CopyRect) plus the new strip; off: every update covers the whole
  // requested area.
  bool useCopyRect = true;
  // Full-screen Raw updates only, for throughput measurements.
  bool alwaysFull = false;
  // The desktop never changes: incremental requests are answered with an
  // empty update and nothing is pushed, as a host with an idle screen does.
  bool still = false;
  // What the desktop shows: the gradients (a new frame for every update the
  // viewer asks for) or the office scene (OfficeDesktop), whose frames follow
  // the clock, one every officeTick from the session's start; the host then
  // holds an incremental request until the next frame and sends the areas
  // that moved.
  enum class Scene { Gradients, Office };
  Scene scene = Scene::Gradients;
  std::chrono::milliseconds officeTick{500};  // zero or less: the first frame stays
  // The rectangle encoding of every update whatever the viewer lists
  // (0, 2, 4-10); -1: the host's choice from the viewer's SetEncodings.
  int32_t forcedEncoding = -1;
  // The facts the host reports for the viewer's information request, in the
  // order the viewer places them.  The last one is the screen geometry,
  // filled in when left empty.
  std::vector<std::string> infoFacts = {"Windows 10 Pro",    "HOSTSIM-PC",  "operator", "10.0.0.5",
                                        "00-11-22-33-44-55", "hostsim 1.0", ""};
  // The remote user's answer when the viewer asks before passing the session
  // to another technician (client message 32): refused, or not (the default).
  bool refuseHandover = false;
  // The remote process list: full path and process id.  A kill request
  // removes the entry.
  struct Process {
    std::string path;
    uint32_t id;
  };
  std::vector<Process> processes = {{"System", 4},
                                    {"C:\\Windows\\explorer.exe", 1200},
                                    {"C:\\Windows\\System32\\notepad.exe", 4321}};
  // With the viewer's view level 2 or 3 (client message 24) the host sends
  // an incremental update of the whole screen this often, unasked.
  std::chrono::milliseconds pushInterval{50};
  // Every byte the viewer sends, as records: stream letter ('C' control,
  // 'U' update), 32-bit big-endian length, the message bytes.
  std::string recordPath;
  // The same as text, one line per message: milliseconds since the session
  // started, stream letter, type (the message type in decimal, or version,
  // response and clientinit for the handshake's parts), the bytes in hex.
  std::string recordLogPath;
  // Updates encoded beforehand: every update request is answered with the
  // sequence's next update, whatever it asks for, as long as the viewer's
  // pixel format is the sequence's and the desktop has its size (otherwise
  // the host encodes as usual).
  std::shared_ptr<const ReplaySequence> replay;
  // The host's transfer module: where it receives and how it reaches the
  // viewer's modules.
  TransferConfig transfer;
  // Client message 35 (files on the viewer's clipboard) is answered with 12
  // from the start; the accept-clipboard command changes it.
  bool acceptClipboardFiles = false;
};

// The rectangle encoding of a name (raw, rre, corre, hextile, zlib, tight,
// zlibhex, zrle, zywrle; any case), or -1.
int32_t EncodingByName(const std::string& name);

// What a served session did.
struct HostStats {
  std::atomic<uint64_t> updatesSent{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> keyEvents{0};
  std::atomic<uint64_t> pointerEvents{0};
  std::atomic<bool> authenticated{false};
  std::atomic<bool> quitReceived{false};
  std::atomic<int> lastClientType{-1};
  // The rectangle encoding of the last update (-1 before the first).
  std::atomic<int32_t> lastEncoding{-1};
  std::atomic<uint64_t> pixelFormats{0};
  // The desktop's frame the host shows now.
  std::atomic<uint64_t> frame{0};
  // Updates sent from the replay sequence.
  std::atomic<uint64_t> replayed{0};
};

class HostSimulator {
 public:
  explicit HostSimulator(HostConfig config);
  ~HostSimulator();
  HostSimulator(const HostSimulator&) = delete;
  HostSimulator& operator=(const HostSimulator&) = delete;

  // Serves one session; returns when the viewer goes away or the handshake
  // ends it (refusal, wrong password).  The sockets stay the caller's.
  void Serve(transport::blastsock& control, transport::blastsock& update);

  const HostStats& stats() const { return stats_; }
  // The synthetic desktop at frame n: a gradient with a bright band that
  // moves down one row per frame.
  static enc::Image Desktop(int w, int h, uint64_t frame);
  // Length of a client message of this type whose first `have` bytes are
  // known, or 0 when more bytes are needed to tell (have too short); -1 for
  // an unknown type.
  static long ClientMessageLength(const uint8_t* bytes, size_t have);

  // The host's answers to the viewer's information request (type 16) and
  // process-list request (type 19), whole messages.
  static Bytes InfoReply(const std::vector<std::string>& facts);
  static Bytes ProcessListReply(const std::vector<HostConfig::Process>& processes);

  // Runs one command while a session is served, from any thread, and
  // returns "ok" or "error: <why>".  Commands (each sends one server message
  // on its stream):
  //   bell | clipboard TEXT | chat TEXT | chat-open | chat-close | chat-ended
  //   monitors N | blocked on|off | title driver|gdi | result CODE [BYTE]
  //   cursor KIND ID | mode A B C CAPTURE | process-list NAME... | info [TEXT]
  //   resize WxH (message 4; the desktop takes the size)
  //   desksize WxH (a desktop-size rectangle on the update stream)
  //   raw HEX (bytes as they are, one frame on the control stream)
  //   rawupdate HEX (the same on the update stream)
  //   stall (the update stream stops inside a full-screen update in the
  //          session's encoding: the first half of its bytes sent, then
  //          nothing more)
  //   send-files PATH... (message 8, then the files and folders under the
  //          paths go to the viewer's receiving module)
  //   clipboard-files PATH... (message 11; the files go once the viewer
  //          names its target folder with client message 36)
  //   accept-clipboard on|off (whether client message 35 is answered with
  //          message 12, so the viewer sends its clipboard's files; off at
  //          first)
  //   transfer-cancel (cancels the running transfers)
  //   send-hostile NAME... (message 8, then files of these names as they
  //          stand, unchecked, a few bytes each)
  //   pixel X Y (answers "ok RRGGBB": the host's screen at the point, the
  //          viewer's drawings included)
  // The misbehaving host (faults the viewer must survive):
  //   stop-reading control|update|both (the stream's reader parks between
  //          two messages and reads nothing, so the viewer's writes back up
  //          once the kernel's buffers are full; the host goes on sending.
  //          Answers "ok" once the reader has parked; an error after 2 s
  //          when it is held inside a message (it parks right after that
  //          one).  A parked reader still notices the viewer hanging up)
  //   resume-reading control|update|both (undoes stop-reading)
  //   freeze (a hung host with its sockets open: both readers park and
  //          nothing is sent on its own, no pushed updates, no answers; the
  //          commands here still send what they are told)
  //   thaw (undoes freeze; a stop-reading given before stays)
  //   close control|update|both (shutdown in both directions, a FIN; the
  //          other stream stays up, and the session lasts until the viewer
  //          leaves it)
  //   reset (both streams end with a TCP reset now, once both readers have
  //          parked, before any FIN; the session ends)
  //   stall-control (the first 54 of the 108 bytes of a clipboard message
  //          announcing 100 bytes of text, then nothing more on the control
  //          stream: later commands there answer an error and requests are
  //          no longer answered there; updates go on)
  //   bad-rect (an update of one Tight rectangle, at most 16 x 16 at the
  //          top left, whose compression control byte 0xA0 names no
  //          compression: the viewer's decoder refuses it, and the stream
  //          cannot be kept in step after it)
  //   skip MEGABYTES [TYPE] (a message the viewer only skips, type 42 or
  //          TYPE of 17, 18, 20-24, 27-32, 34-37, 42-255: type, three zero
  //          bytes, 32-bit big-endian length, then MEGABYTES MiB (at most
  //          4095) of 0x01 bytes; the header is one frame and the body
  //          frames of 1 MiB, with no other control message between them)
  //   flood N TYPE (N messages of TYPE, as for skip, each with a length of
  //          4 and four zero bytes, sent back to back in frames of up to
  //          64 Ki messages; N at most 100000000)
  //   process-list-long BYTES (message 19 whose first entry's path, "C:\"
  //          and then x's, is BYTES long (at most 16 MiB), with id 1000, then
  //          "C:\Windows\explorer.exe" with id 1200 and the end of the list)
  // A command on a stream that failed or was closed answers an error.
  std::string Command(const std::string& line);

  // The desktop as the host shows it now, drawings included.
  enc::Image DesktopNow();

  // A connection the viewer's transfer module made to the host's listening
  // port while the session runs (direct type).
  void AcceptTransfer(std::unique_ptr<transfer::Link> link);

 private:
  bool Handshake();
  void ControlReader();
  void UpdateReader();
  bool ReadClientMessage(transport::blastsock& s, char stream, Bytes& msg);
  // Waits until the stream's reader may read its next message: at once when
  // bytes are there and reading is not stopped.  False when the stream has
  // ended (a stopped reader notices a hang-up without reading).
  bool WaitToRead(int stream, transport::blastsock& s);
  // The reader of the stream has finished for good.
  void ReaderEnded(int stream);
  // Sets (or clears) stop-reading on the streams of the mask, wakes their
  // readers, and waits for them to park.
  std::string StopReading(int streams, bool stop);
  std::string Freeze(bool frozen);
  bool Frozen();
  // Bytes on the control stream, under controlSendLock_ (held by the
  // caller); refused once the stream is stalled.
  std::string SendControlLocked(const Bytes& message);
  std::string SendSkipped(uint8_t type, uint64_t length);
  std::string SendFlood(uint64_t count, uint8_t type);
  std::string CloseStreams(int streams);
  std::string ResetStreams();
  // kind: the handshake part's name, or null for a message (its type).
  void Record(char stream, const Bytes& msg, const char* kind = nullptr);
  std::string SendControl(const Bytes& message);
  std::string SendOnUpdateStream(const Bytes& message);
  // Sends the replay sequence's next update; false when it does not fit the
  // session (under encodeLock_).
  bool SendReplay();
  void SendUpdate(bool incremental, int x, int y, int w, int h);
  void AppendRects(int32_t encoding, const fb::Rect& area, Bytes& out, uint16_t& count);
  // As AppendRects, with the encoding made lossless: Tight without JPEG,
  // ZRLE for ZYWRLE (under encodeLock_).
  void AppendExactRects(int32_t encoding, const fb::Rect& area, Bytes& out, uint16_t& count);
  // Whether the encoding as the viewer has set it up loses detail (under
  // encodeLock_).
  bool Lossy(int32_t encoding) const;
  bool SetPixelFormat(const uint8_t* wire);
  // The update encoding for the viewer's current settings (under encodeLock_).
  int32_t CurrentEncoding() const;
  void SetEncodings(const Bytes& msg);
  void Answer(const Bytes& msg);
  // Client message 17: the drawing goes onto the desktop and into the next
  // update.
  void ApplyDrawing(const Bytes& msg);
  // The synthetic desktop of this frame with the drawings over it (under
  // encodeLock_).
  void ComposeDesktop(int w, int h, uint64_t frame);
  // The scene of this frame, without the drawings.
  enc::Image SceneDesktop(int w, int h, uint64_t frame) const;
  // The office scene's frame now (the frame shown when still).
  uint64_t OfficeFrameNow() const;
  // An update of the office scene (under encodeLock_): incremental ones carry
  // the areas changed since the last update, and with none they wait.
  void SendOfficeUpdateLocked(bool incremental, const fb::Rect& area, int32_t encoding);
  // Sends the update the viewer waits for (or, pushing, one unasked) once
  // the office scene has a new frame.
  void PushOffice(bool pushing);
  void SetViewLevel(uint8_t level);
  void Pusher();
  std::string GeometryFact();

  HostConfig config_;
  HostStats stats_;
  transport::blastsock* control_ = nullptr;
  transport::blastsock* update_ = nullptr;
  std::mutex recordLock_;
  FILE* record_ = nullptr;
  FILE* recordLog_ = nullptr;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // A session is being served (handshake done, streams open).
  std::mutex sessionLock_;
  bool live_ = false;
  // The update stream stopped for good (the stall command).
  bool stalled_ = false;
  uint64_t replayed_ = 0;
  std::mutex encodeLock_;
  fb::PixelFormat clientFormat_;
  // One encoder for the session: its zlib streams live as long as the
  // viewer's inflate streams.
  std::unique_ptr<enc::Encoder> encoder_;
  enc::HostChoice choice_;
  bool formatSeen_ = false;
  bool zrleResetPending_ = false;
  std::vector<HostConfig::Process> processes_;
  std::mutex controlSendLock_;
  // The control stream stopped inside a message for good (stall-control;
  // under controlSendLock_).
  bool controlStalled_ = false;
  // A reader of the session's streams (0 control, 1 update), as the
  // stop-reading and freeze commands see it (under gateLock_).
  struct ReadGate {
    int wake = -1;  // an eventfd that wakes the reader's poll
    bool stop = false;
    bool parked = false;
    bool ended = false;
  };
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  ReadGate gates_[2];
  bool frozen_ = false;
  // The reset command holds the readers parked for good.
  bool resetting_ = false;
  // The close command ended the control stream: the session goes on while
  // the update stream does.
  std::atomic<bool> controlClosed_{false};
  std::mutex pushLock_;
  std::condition_variable pushChanged_;
  bool serving_ = true;
  uint8_t viewLevel_ = 1;
  enc::Image desktop_;
  uint64_t frame_ = 0;
  // The office scene: an incremental request not answered yet, for this
  // area (under encodeLock_).
  std::optional<fb::Rect> officeWaiting_;
  // What the viewer drew on the desktop (under encodeLock_).
  HostDrawing drawing_;
  // A lossy update has shown the drawings since they were last sent exactly:
  // around them the viewer holds the encoder's smear of their colours, which
  // the next copy would carry off with the scrolling desktop (under
  // encodeLock_).
  bool drawingSmeared_ = false;
  // Client message 35 is answered with 12 (accept-clipboard).
  std::atomic<bool> acceptClipboard_{false};
  std::mutex clipboardFilesLock_;
  // Offered with message 11, sent once the viewer names its folder (36).
  std::vector<transfer::SendItem> clipboardFiles_;
  bool clipboardFilesOffered_ = false;
  std::unique_ptr<HostTransfers> transfers_;
};

}  // namespace zarvik::hostsim
