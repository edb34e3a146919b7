// Print jobs between the two computers: a job the remote computer sends is
// written to the print-job folder and printed by "zrpproc -print"; a job that
// zrpproc packs from the local virtual printer is announced by a loopback
// datagram and sent to the remote computer.
//
// Every job has a folder of its own in the print-job folder, so that a job
// arriving while the previous one still waits at its print dialog, or two
// local jobs, never share files (zrpproc uses the same names):
//   zrprecv-*  a job received here; complete once its "zrpfiles.zip" is there
//              (written as "zrpfiles.zip.part" first).  A "zrpproc -print"
//              run moves the archive out into a folder of its own.
//   zrpsend-*  a job zrpproc packed; sent once its "zrpfiles.zip" is there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/common/trace_log.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {

// Message type of a print job, in both directions.
inline constexpr uint8_t qfpRemotePrint = 33;
// Posted to the frame window when zrpproc has packed a local job.
inline constexpr uint32_t WM_REMOTE_PRINT_READY = msg::kRemotePrintReady;
inline constexpr int kPrintNotifyPort = 9123;
inline constexpr char kPrintNotifyText[] = "WM_REMOTE_PRINT";
inline constexpr char kJobArchiveName[] = "zrpfiles.zip";
inline constexpr char kPartialJobArchiveName[] = "zrpfiles.zip.part";
inline constexpr char kReceivedJobPrefix[] = "zrprecv-";
inline constexpr char kSendJobPrefix[] = "zrpsend-";
inline constexpr char kVirtualPrinterName[] = "Zarvik Remote Printer";
// The printer as a CUPS queue: its name (no spaces allowed there; the
// description carries kVirtualPrinterName) and the device of its backend.
inline constexpr char kVirtualPrinterQueue[] = "Zarvik_Remote_Printer";
inline constexpr char kVirtualPrinterUri[] = "zarvik:/";
inline constexpr size_t kPrintChunk = 4096;
// Largest job accepted from the remote computer.  It matches what zrpproc
// unpacks at most; a larger announced size ends the session instead of
// filling the disk.
inline constexpr uint64_t kMaxJobBytes = 512ull << 20;

// lpadmin's command line that creates the printer's queue (run as root).
std::vector<std::string> RemotePrinterSetUpCommand();

class RemotePrint {
 public:
  // Exact read on the control stream; throws the session's exception on failure.
  using ReadExact = std::function<void(void* buffer, size_t length)>;
  // Exact write on the control stream; false on failure.
  using WriteExact = std::function<bool(const void* buffer, size_t length)>;

  // frame receives WM_REMOTE_PRINT_READY; log is the connection's trace.
  RemotePrint(platform::MessageTarget* frame, TraceLog& log);
  ~RemotePrint();
  RemotePrint(const RemotePrint&) = delete;
  RemotePrint& operator=(const RemotePrint&) = delete;

  // Listens on 127.0.0.1:port for zrpproc's notification.  False when the
  // port is taken (another viewer listens already) or cannot be used.
  bool StartPrintListener(int port = kPrintNotifyPort);
  void StopPrintListener();
  bool listening() const { return thread_.joinable(); }

  // After the type byte and the pad byte of a job: reads the job into a new
  // job folder and, once it is complete, starts "zrpproc.exe -print".
  // Returns the complete archive's path; empty when there is none (a job that
  // breaks off throws after its partial file and folder are removed).
  std::string ProcessRemotePrint(const ReadExact& read);
  // Sends the oldest packed job (or an archive left directly in the
  // print-job folder) and deletes it once sent.
  void RequestRemotePrint(const WriteExact& write);
  // Tells whether the virtual printer is installed, or offers to set up its
  // queue (through pkexec, or by naming the command to run as root).
  void CheckRemotePrinter(const std::function<bool(const std::string&)>& printerExists);

  // The archive the next RequestRemotePrint sends; empty when none is ready.
  std::string ArchivePath() const;

 private:
  std::string CreateJobFolder(const std::string& base);

  void Listen();

  platform::MessageTarget* frame_;
  TraceLog& log_;
  std::atomic<int> socket_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zarvik::features
