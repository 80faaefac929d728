// The sound input's device kept open, on every platform alike: looked for at the start and again
// at most once a second while there is none, closed when it fails or goes silent (and said so
// once), its holes told by the clock (capture_clock.h), and the time it was away counted as sound
// unheard. No thread, device or clock of its own: each platform's Capture drives it with its
// device, and tests with a scripted one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/listen/capture.h"
#include "platform/listen/capture_clock.h"

// One platform's capture device, as the session drives it.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  CaptureDevice() = default;
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  // Opens and starts the device; on failure returns why, and the device is left closed.
  virtual std::optional<std::string> open() = 0;
  // Closes the device, if it is open.
  virtual void close() = 0;
  // Waits up to `timeout` for sound, then appends all the device has to `samples`; false when
  // the device failed, `problem` set to why.
  virtual bool take(std::vector<float>& samples, std::chrono::milliseconds timeout,
                    std::string& problem) = 0;
  // The frames that have come in and not been taken yet, as far as the device says; 0 where it
  // cannot say.
  virtual double unread_frames() = 0;
  // The frames the device hands over at a time.
  virtual std::size_t period_frames() const = 0;
  // What the device is called in a line for the user ("capture device").
  virtual std::string_view name() const = 0;
};

class CaptureSession {
 public:
  using Now = std::function<CaptureTime()>;

  // With no device, it is looked for again at most this often.
  static constexpr std::chrono::seconds RETRY{1};
  // A running device that has handed over no sound for this long of the session waiting on it
  // counts as lost: PipeWire's plugin says nothing when its server goes away, and a device
  // unplugged may simply stop. The listener's own time away (held back, frozen) does not count.
  static constexpr std::chrono::seconds SILENT{1};

  CaptureSession(CaptureDevice& device, Now now, unsigned int rate, const CaptureTiming& timing);

  // What one step came to: `read` as Capture::read says, and how long to wait before the next
  // step when there is no device to wait on (none open, and not time to look for one yet).
  struct Step {
    CaptureRead read;
    std::chrono::steady_clock::duration idle{};
  };

  // Looks for the device, or waits up to `timeout` for its sound and appends it to `samples`.
  // A device that failed is closed at the start of the next step, once its problem has been
  // handed over: closing may wait on a sound server that has stopped answering.
  Step step(std::vector<float>& samples, std::chrono::milliseconds timeout);

  // Closes the device, if one is open: at the end.
  void close();

 private:
  bool open(Step& step);
  void lose(CaptureTime now);

  CaptureDevice& device_;
  Now now_;
  double rate_;
  CaptureClock clock_;
  bool open_ = false;
  bool must_close_ = false;
  std::optional<CaptureTime> last_attempt_;
  // When the sound last came: across a device lost and found again, the time between counts as
  // lost sound.
  CaptureTime last_sound_;
  std::optional<CaptureTime> lost_since_;
  // How long the session has waited on the device since sound last came.
  std::chrono::steady_clock::duration silent_for_{};
  // When the last step returned: a listener held back between steps may have lost sound.
  std::optional<CaptureTime> last_return_;
  std::vector<float> taken_;
};
