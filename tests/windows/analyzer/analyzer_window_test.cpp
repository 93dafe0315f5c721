// The analyzer window seen from the host: opened through slot 8, fed through
// slot 22, found by its class and title, and read back pixel by pixel.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/client_capture.h"
#include "common/host.h"
#include "common/messages.h"

namespace {

using host::kNoValue;
using host::kParameterCount;
using host::kPatienceMs;
using host::OwnWindows;
using host::Pump;
using host::PumpUntil;
using host::RawMachine;

constexpr int kEnvFollowerIndex = 4;
constexpr char kClass[] = "kelbrinanalyzer";
constexpr char kTitle[] = "Kelbrin2";
constexpr int kWidth = 1024;
constexpr int kHeight = 512;
constexpr int kFramesPerColumn = 128;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);      // attackSlow, the last attack trace
constexpr COLORREF kYellow = RGB(255, 255, 0);  // sustainSlow, the last trace of all
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// A constant level whose row, h - v h / 32768 = 255.5, lies mid-pixel, so
// that rounding in the envelopes cannot move it: row 255.
constexpr float kLevel = 16416.0f;
constexpr int kLevelRow = 255;
static_assert(int(double(kHeight) - double(kLevel) * kHeight / 32768.0) == kLevelRow);

std::vector<HWND> AnalyzerWindows() { return OwnWindows(kClass, nullptr); }

// The client area, copied out of the window's DC.
class Picture {
 public:
  explicit Picture(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    width_ = r.right;
    height_ = r.bottom;
    WithClientBits(hwnd, 32, true, [&](const BITMAPINFOHEADER&, const void* bits) {
      const auto* p = static_cast<const uint32_t*>(bits);
      pixels_.resize(size_t(width_) * size_t(height_));
      for (size_t i = 0; i < pixels_.size(); ++i)  // 0x00RRGGBB to COLORREF
        pixels_[i] = RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF);
      return true;
    });
  }
  COLORREF At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
  int Count(COLORREF c, int x0, int x1, int y0, int y1) const {  // half-open ranges
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == c;
    return n;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<COLORREF> pixels_;
};

class AnalyzerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll_.Load());
    machine_ = RawMachine(dll_.createMachine());
    ASSERT_NE(machine_.self(), nullptr);
  }
  void TearDown() override {
    if (machine_.self()) machine_.Destroy();
    Pump(50);
    dll_.Unload();
  }

  // Absolute sample values as the envelope input, so a constant level is
  // followed exactly.
  void UsePeakDetection() {
    uint8_t* values = machine_.GlobalValues();
    for (int i = 0; i < kParameterCount; ++i) values[i] = kNoValue;
    values[kEnvFollowerIndex] = 0;
    machine_.ApplyParameters();
    values[kEnvFollowerIndex] = kNoValue;
  }

  // Frames of a constant stereo level, 128 per column.
  void Feed(int columns, float level = kLevel) {
    std::vector<float> block(2 * kFramesPerColumn);
    for (int c = 0; c < columns; ++c) {
      for (float& s : block) s = level;
      EXPECT_TRUE(machine_.ProcessStereo(block.data(), kFramesPerColumn, 3));
    }
  }

  // Opens one more window and returns it once it is visible and has
  // painted.
  HWND Open() {
    const std::vector<HWND> before = OwnWindows(kClass, kTitle);
    machine_.RunCommand(0);
    HWND opened = nullptr;
    const bool shown = PumpUntil([&] {
      for (HWND hwnd : OwnWindows(kClass, kTitle))
        if (std::find(before.begin(), before.end(), hwnd) == before.end()) opened = hwnd;
      return opened && IsWindowVisible(opened);
    });
    if (!shown) {
      ADD_FAILURE() << (opened ? "the new analyzer window is not visible after "
                               : "no new analyzer window after ")
                    << kPatienceMs << " ms";
      return nullptr;
    }
    PaintNow(opened);  // whatever the timer has or has not done meanwhile
    return opened;
  }

  static void PaintNow(HWND hwnd) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
  static void Key(HWND hwnd, WPARAM key) { SendMessageA(hwnd, WM_KEYDOWN, key, 0); }

  host::Library dll_;
  RawMachine machine_{nullptr};
};

TEST_F(AnalyzerWindow, OpensWithItsClassStylesAndClientSize) {
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  const LONG exStyle = GetWindowLongA(hwnd, GWL_EXSTYLE);
  for (LONG bit : {WS_VISIBLE, WS_CAPTION, WS_SYSMENU, WS_THICKFRAME}) EXPECT_EQ(style & bit, bit);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD | WS_POPUP), 0);
  for (LONG bit : {WS_EX_WINDOWEDGE, WS_EX_TOOLWINDOW, WS_EX_TOPMOST})
    EXPECT_EQ(exStyle & bit, bit);
  EXPECT_EQ(exStyle & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(GetParent(hwnd), nullptr);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, kWidth);
  EXPECT_EQ(client.bottom - client.top, kHeight);
  EXPECT_EQ(GetClassLongA(hwnd, GCL_STYLE), LONG(CS_OWNDC));
  EXPECT_EQ(GetClassLongPtrA(hwnd, GCLP_HBRBACKGROUND), 0);
  EXPECT_EQ(GetClassLongPtrA(hwnd, GCLP_HCURSOR),
            reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));

  // Every command 0 opens one more window; other commands open nothing.
  machine_.RunCommand(0);
  machine_.RunCommand(7);
  machine_.RunCommand(-1);
  Pump(30);
  EXPECT_EQ(AnalyzerWindows().size(), 2u);
}

TEST_F(AnalyzerWindow, SweepsTracesErasesAndFollowsKeys) {
  UsePeakDetection();
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  {
    const Picture fresh(hwnd);  // only the cursor has been drawn, at column 0
    EXPECT_EQ(fresh.Count(kBlack, 0, 1, 0, kHeight), kHeight);
  }

  // One pass and 76 columns of the next, painted as they come.
  Feed(600);
  PaintNow(hwnd);
  Feed(500);
  PaintNow(hwnd);
  {
    const Picture p(hwnd);
    const int cursor = 1100 - 1024;
    EXPECT_EQ(p.Count(kBlack, cursor, cursor + 1, 0, kHeight), kHeight);
    // Each column's segments end at the next column, so the newest column
    // and column 1023 (joined to -1, not to 1024) carry no trace pixel.
    EXPECT_EQ(p.Count(kYellow, 1, cursor - 1, kLevelRow, kLevelRow + 1), cursor - 2);
    EXPECT_EQ(p.Count(kYellow, cursor + 1, 1023, kLevelRow, kLevelRow + 1), 1023 - cursor - 1);
    EXPECT_EQ(p.At(cursor - 1, kLevelRow), kWhite);
    EXPECT_EQ(p.At(1023, kLevelRow), kWhite);
    // Nothing but white above and below the traces, left and right of the cursor.
    EXPECT_EQ(p.Count(kWhite, 0, cursor, 0, kLevelRow), cursor * kLevelRow);
    EXPECT_EQ(p.Count(kWhite, cursor + 1, kWidth, kLevelRow + 1, kHeight),
              (kWidth - cursor - 1) * (kHeight - kLevelRow - 1));
  }

  // R: sustain traces off; the last attack trace, attackSlow, is on top.
  Key(hwnd, 'R');
  Feed(100);
  PaintNow(hwnd);
  {
    const Picture p(hwnd);
    EXPECT_EQ(p.Count(kBlue, 75, 175, kLevelRow, kLevelRow + 1), 100);
    EXPECT_EQ(p.Count(kBlack, 176, 177, 0, kHeight), kHeight);
    EXPECT_EQ(p.At(177, kLevelRow), kYellow);  // the first pass, still there
  }

  // A as well: no trace at all, the erase columns wipe the first pass.
  Key(hwnd, 'A');
  Feed(100);
  PaintNow(hwnd);
  {
    const Picture p(hwnd);
    EXPECT_EQ(p.Count(kWhite, 175, 276, 0, kHeight), 101 * kHeight);
    EXPECT_EQ(p.Count(kBlack, 276, 277, 0, kHeight), kHeight);
    EXPECT_EQ(p.At(277, kLevelRow), kYellow);
  }

  // A back on, and a key without a meaning changes nothing.
  Key(hwnd, 'A');
  Key(hwnd, 'Q');
  Feed(50);
  PaintNow(hwnd);
  {
    const Picture p(hwnd);
    EXPECT_EQ(p.Count(kBlue, 277, 325, kLevelRow, kLevelRow + 1), 48);
    EXPECT_EQ(p.Count(kBlack, 326, 327, 0, kHeight), kHeight);
  }
}

TEST_F(AnalyzerWindow, SilenceShowsTheFloorOnTheBottomRowOnly) {
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  Feed(40, 0.0f);
  PaintNow(hwnd);
  const Picture p(hwnd);
  // Levels of 0 and ratios of 1 fall on row 512, outside; the smoothed
  // signals carry a floor of 1e-6 and truncate to the bottom row.
  EXPECT_EQ(p.Count(kYellow, 0, 39, kHeight - 1, kHeight), 39);
  EXPECT_EQ(p.Count(kWhite, 0, 40, 0, kHeight - 1), 40 * (kHeight - 1));
  EXPECT_EQ(p.Count(kBlack, 40, 41, 0, kHeight), kHeight);
}

TEST_F(AnalyzerWindow, KeyZShowsTheAllpassTestView) {
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  Feed(10);
  PaintNow(hwnd);
  Key(hwnd, 'Z');
  Feed(10);  // the ring fills on; the test view does not draw it
  PaintNow(hwnd);
  {
    const Picture p(hwnd);
    // Framed with the pen the sweep left selected, the black cursor pen.
    EXPECT_EQ(p.At(512, 0), kBlack);
    EXPECT_EQ(p.At(512, kHeight - 1), kBlack);
    EXPECT_EQ(p.At(kWidth - 1, 50), kBlack);
    EXPECT_EQ(p.At(0, kHeight / 2), kBlue);  // all three start at mid-height, blue on top
    // Amplitude 1 reaches rows 128 and 384. The input (red) never goes
    // beyond; the outputs swing a few percent wider, and more while the
    // chains settle.
    for (COLORREF c : {kRed, kGreen, kBlue}) {
      SCOPED_TRACE(c);
      const int settled = c == kRed ? 0 : 300;
      const int margin = c == kRed ? 2 : 13;
      EXPECT_GT(p.Count(c, settled, kWidth, 128 - margin, 128 + 4), 0);
      EXPECT_GT(p.Count(c, settled, kWidth, 384 - 4, 384 + margin), 0);
      EXPECT_EQ(p.Count(c, settled, kWidth, 1, 128 - margin), 0);
      EXPECT_EQ(p.Count(c, settled, kWidth, 384 + margin + 1, kHeight - 1), 0);
    }
    EXPECT_EQ(p.Count(kWhite, 300, kWidth - 1, 1, 110), (kWidth - 301) * 109);
    EXPECT_EQ(p.Count(kWhite, 300, kWidth - 1, 402, kHeight - 1), (kWidth - 301) * (kHeight - 403));
  }
  PaintNow(hwnd);
  EXPECT_EQ(Picture(hwnd).At(512, 0), kBlue);  // now the last curve's pen frames it

  // Back to the sweep: the ten entries written meanwhile are drawn.
  Key(hwnd, 'Z');
  PaintNow(hwnd);
  const Picture p(hwnd);
  EXPECT_EQ(p.Count(kBlack, 20, 21, 0, kHeight), kHeight);
  EXPECT_EQ(p.Count(kWhite, 10, 20, 0, 100), 10 * 100);
}

TEST_F(AnalyzerWindow, TwoWindowsShareCursorAndFlags) {
  UsePeakDetection();
  machine_.RunCommand(0);
  machine_.RunCommand(0);
  Pump(30);
  const std::vector<HWND> windows = AnalyzerWindows();
  ASSERT_EQ(windows.size(), 2u);
  Feed(30);
  PaintNow(windows[0]);
  PaintNow(windows[1]);
  const Picture first(windows[0]);
  const Picture second(windows[1]);
  // The entries went to the window that painted first; both cursors agree.
  EXPECT_EQ(first.Count(kYellow, 1, 28, kLevelRow, kLevelRow + 1), 27);
  EXPECT_EQ(second.Count(kYellow, 0, kWidth, 0, kHeight), 0);
  EXPECT_EQ(first.Count(kBlack, 30, 31, 0, kHeight), kHeight);
  EXPECT_EQ(second.Count(kBlack, 30, 31, 0, kHeight), kHeight);
  // A key in one window changes what the other draws.
  Key(windows[1], 'R');
  Feed(20);
  PaintNow(windows[0]);
  EXPECT_EQ(Picture(windows[0]).Count(kBlue, 30, 49, kLevelRow, kLevelRow + 1), 19);
}

TEST_F(AnalyzerWindow, AboutBoxHoldsRunCommandUntilDismissed) {
  std::atomic<bool> returned{false};
  std::string text, caption;
  bool okShown = false, othersHidden = true, ownerless = false, returnedEarly = true;
  std::thread user([&] {
    HWND box = nullptr;
    for (const DWORD start = GetTickCount(); !box && GetTickCount() - start < kPatienceMs;
         Sleep(10)) {
      const std::vector<HWND> boxes = OwnWindows("#32770", "About ov kelbrin2");
      if (!boxes.empty()) box = boxes.front();
    }
    if (!box) return;
    char buffer[256] = {};
    GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);  // the message text
    text = buffer;
    GetWindowTextA(box, buffer, sizeof buffer);
    caption = buffer;
    ownerless = GetWindow(box, GW_OWNER) == nullptr;
    HWND ok = GetDlgItem(box, IDOK);
    okShown = ok && IsWindowVisible(ok);
    for (int id : {IDCANCEL, IDYES, IDNO, IDRETRY, IDABORT, IDIGNORE}) {
      HWND b = GetDlgItem(box, id);
      if (b && IsWindowVisible(b)) othersHidden = false;
    }
    Sleep(200);
    returnedEarly = returned.load();
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  machine_.RunCommand(1);
  returned = true;
  user.join();
  EXPECT_EQ(caption, "About ov kelbrin2");
  EXPECT_EQ(text, "ov kelbrin2 v2.00 beta 3\n\n");
  EXPECT_TRUE(okShown);
  EXPECT_TRUE(othersHidden);
  EXPECT_TRUE(ownerless);
  EXPECT_FALSE(returnedEarly);
}

TEST_F(AnalyzerWindow, DestroyingTheMachineClosesItsWindows) {
  for (bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread);
    machine_.RunCommand(0);
    machine_.RunCommand(0);
    Feed(20);
    Pump(50);
    ASSERT_EQ(AnalyzerWindows().size(), 2u);
    if (otherThread) {
      RawMachine doomed = machine_;
      std::thread audio([doomed]() mutable { doomed.Destroy(); });
      audio.join();
    } else {
      machine_.Destroy();
    }
    // Fill the freed memory with garbage, so that a window still reading
    // it would draw nonsense or fault.
    void* reuse = std::malloc(1 << 20);
    std::memset(reuse, 0x7F, 1 << 20);
    Pump(200);  // the windows go on painting meanwhile
    EXPECT_TRUE(PumpUntil([] { return AnalyzerWindows().empty(); }))
        << AnalyzerWindows().size() << " windows still open after " << kPatienceMs << " ms";
    std::free(reuse);
    machine_ = RawMachine(dll_.createMachine());
  }
}

// The class is the library's own (registered with its instance handle, not
// the program's), and goes with it.
TEST_F(AnalyzerWindow, UnloadingTheLibraryRemovesWindowsAndClass) {
  Open();
  machine_.RunCommand(0);
  Pump(30);
  ASSERT_EQ(AnalyzerWindows().size(), 2u);
  WNDCLASSA wc;
  const HMODULE library = dll_.module;
  ASSERT_TRUE(GetClassInfoA(library, kClass, &wc));
  EXPECT_EQ(wc.hInstance, library);
  EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kClass, &wc));
  for (HWND w : AnalyzerWindows())
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrA(w, GWLP_HINSTANCE)), library);
  machine_.Destroy();
  machine_ = RawMachine(nullptr);
  // Open a window again on a new machine, and unload with it open.
  RawMachine other(dll_.createMachine());
  other.RunCommand(0);
  // The destroyed machine's two windows close as their posted WM_CLOSE
  // comes through; the new one stays.
  PumpUntil([] { return AnalyzerWindows().size() <= 1; });
  ASSERT_EQ(AnalyzerWindows().size(), 1u);
  dll_.Unload();
  EXPECT_TRUE(AnalyzerWindows().empty());
  EXPECT_FALSE(GetClassInfoA(library, kClass, &wc));
  EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kClass, &wc));
  EXPECT_FALSE(GetClassInfoA(nullptr, kClass, &wc));
  Pump(100);  // timers or messages left behind would now call into unmapped code
}

TEST_F(AnalyzerWindow, UnloadingWithAWindowOfAnotherThreadClosesIt) {
  std::atomic<int> stage{0};
  std::atomic<HWND> window{nullptr};
  RawMachine machine = machine_;
  std::thread ui([&] {
    machine.RunCommand(0);
    const std::vector<HWND> mine = OwnWindows(kClass, kTitle);
    window = mine.empty() ? nullptr : mine.front();
    stage = 1;
    // This thread's loop goes on after the unload; the window must not call
    // into the library any more, and closes.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kPatienceMs && IsWindow(window)) Pump(10);
    stage = 2;
  });
  while (stage.load() == 0) Sleep(5);
  ASSERT_NE(window.load(), nullptr);
  Sleep(100);
  machine_.Destroy();
  machine_ = RawMachine(nullptr);
  dll_.Unload();
  ui.join();
  EXPECT_FALSE(IsWindow(window));
  WNDCLASSA wc;
  EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kClass, &wc));
}

// Every line's pen is made just before it and the one it displaces deleted:
// after a paint the DC holds the pen of the last line, and the pen that was
// there before is gone. Destroying the window releases the last one.
TEST_F(AnalyzerWindow, PaintsLeaveOnlyTheirLastPenSelected) {
  HWND hwnd = Open();
  ASSERT_NE(hwnd, nullptr);
  auto selectedPen = [&] {
    HDC dc = GetDC(hwnd);  // the window's own DC
    HGDIOBJ pen = GetCurrentObject(dc, OBJ_PEN);
    ReleaseDC(hwnd, dc);
    return pen;
  };
  auto colourOf = [](HGDIOBJ pen) {
    LOGPEN lp = {};
    EXPECT_EQ(GetObjectA(pen, sizeof lp, &lp), int(sizeof lp));
    EXPECT_EQ(lp.lopnStyle, UINT(PS_SOLID));
    EXPECT_LE(lp.lopnWidth.x, 1);
    return lp.lopnColor;
  };
  Feed(5);
  PaintNow(hwnd);
  HGDIOBJ first = selectedPen();
  EXPECT_NE(first, GetStockObject(BLACK_PEN));
  EXPECT_EQ(colourOf(first), kBlack);  // the cursor line's
  Feed(5);
  PaintNow(hwnd);
  HGDIOBJ second = selectedPen();
  EXPECT_EQ(GetObjectType(first), 0u);
  EXPECT_EQ(colourOf(second), kBlack);
  Key(hwnd, 'Z');
  PaintNow(hwnd);
  HGDIOBJ third = selectedPen();
  EXPECT_EQ(GetObjectType(second), 0u);
  EXPECT_EQ(colourOf(third), kBlue);  // the test view's last curve
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(GetObjectType(third), 0u);
}

}  // namespace
