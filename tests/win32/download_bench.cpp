// download() as the program runs it (WinHTTP, the progress window, the
// partial file and its rename), timed for scripts/bench.sh:
//   download_bench URL DESTINATION SIZE
//                                    prints "seconds S" for the download call
//                                    of a file of SIZE bytes, once a first
//                                    window has come and gone
//   download_bench --bare URL        the same client's body read into one
//                                    256 KiB buffer and dropped: what WinHTTP
//                                    alone allows on this system
//   download_bench --bare URL DESTINATION
//                                    the same loop writing each buffer to a
//                                    new file at DESTINATION through the
//                                    program's file writer: WinHTTP and the
//                                    file, without anything else a download
//                                    does

#include "platform/win32/win32.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "install/download.h"
#include "platform/win32/clock_win.h"
#include "platform/win32/dialogs_win.h"
#include "platform/win32/digest_win.h"
#include "platform/win32/environment_win.h"
#include "platform/win32/files_win.h"
#include "platform/win32/http_win.h"
#include "platform/win32/process_win.h"
#include "platform/win32/wide.h"

namespace {

int bare(const std::string& url, const std::string& destination) {
  using namespace kestrune;
  win32::Win32HttpClient http;
  win32::Win32Files files;
  std::unique_ptr<FileWriter> file;
  HttpRequest request;
  request.url = url;
  auto started = std::chrono::steady_clock::now();
  Result<HttpResponse> response = http.get(request);
  if (!response.ok() || !response.value.body) {
    std::fprintf(stderr, "request failed: %s\n", response.error.message().c_str());
    return 1;
  }
  if (!destination.empty()) {
    (void)files.removeFile(destination);
    Result<std::unique_ptr<FileWriter>> opened = files.openForWriting(destination, WriteMode::Truncate);
    if (!opened.ok()) {
      std::fprintf(stderr, "open failed: %s\n", opened.error.message().c_str());
      return 1;
    }
    file = std::move(opened.value);
  }
  std::vector<char> buffer(kDownloadBufferSize);
  for (;;) {
    Result<std::size_t> got = response.value.body->read(buffer.data(), buffer.size());
    if (!got.ok()) {
      std::fprintf(stderr, "read failed: %s\n", got.error.message().c_str());
      return 1;
    }
    if (got.value == 0) break;
    if (file)
      if (Error e = file->write(std::string_view(buffer.data(), got.value)); e.failed()) {
        std::fprintf(stderr, "write failed: %s\n", e.message().c_str());
        return 1;
      }
  }
  // Closed inside the timing, as the download closes its file and its request.
  file.reset();
  response.value.body.reset();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("seconds %.3f\n", took.count());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"--bare")
    return bare(kestrune::win32::narrow(argv[2]), argc == 4 ? kestrune::win32::narrow(argv[3]) : "");
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL DESTINATION SIZE | --bare URL [DESTINATION]\n");
    return 2;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  using namespace kestrune;
  win32::Win32Dialogs dialogs;
  win32::Win32Files files;
  win32::Win32Environment environment;
  win32::Win32Clock clock;
  win32::Win32HttpClient http;
  win32::Win32ProcessLauncher processes;
  win32::Win32Digests digests(files);
  const std::string destination = win32::narrow(argv[2]);
  Diagnostics log(files, clock, dialogs, destination + ".log");
  InstallServices services{files, environment, http, processes, dialogs, digests, log};

  // By the time the program downloads it has shown its welcome, key and model
  // dialogs and the key check's progress window: the window system's one-time
  // start in this process, and its first drawing of Chinese text, are not part
  // of a download's time.
  DialogOptions warmUp;
  warmUp.title = "测速";
  warmUp.maxValue = 100;
  warmUp.noCancel = true;
  if (std::shared_ptr<ProgressWindow> window = dialogs.progress(warmUp)) {
    window->setText("正在验证 API Key");
    window->setValue(50);
    window->close();  // after the text and the bar have been drawn: messages are taken in order
  }

  auto started = std::chrono::steady_clock::now();
  // Pinned to the file's size, as the program pins its downloads.
  Error e = download(services, win32::narrow(argv[1]), destination, "正在下载 测速",
                     {std::stoll(argv[3]), 0});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (e.failed()) {
    std::fprintf(stderr, "download failed: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("seconds %.3f\n", took.count());
  return 0;
}
