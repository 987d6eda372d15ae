// The serial test: the "comtest" exchange against a scripted box on a pty,
// and what ComTest tells the run's observer.
#include "operations/handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "operations/operation_context.h"
#include "scripted_box.h"
#include "session/run_observer.h"
#include "support/recording_observer.h"
#include "support/run_pieces.h"

using namespace stbflash;

namespace stbtest {
namespace {

const Bytes kBanner(kProtocolBanner, kProtocolBanner + kProtocolBannerLength);

// Each byte b becomes 0xFF - b, so a byte 0x01 turns into 0xFE. The cases below use it to build
// the complemented answers the handshake is expected to accept.
Bytes Complement(Bytes bytes) {
  for (auto& b : bytes) b = std::uint8_t(0xFF - b);
  return bytes;
}

// The box's side of the handshake: echoes each byte of a command line; after
// "comtest 18\r" takes the 18-byte banner and answers it with what
// `answer(attempt)` gives (attempt counts banners from 1). `garbleEcho(n)`
// makes the echo of the n-th command line's first byte wrong.
class HandshakeBox {
 public:
  // By default the banner is answered with itself, which the cases below show passes on the first
  // attempt.
  std::function<Bytes(int attempt)> answer = [](int) { return kBanner; };
  std::function<bool(int line)> garbleEcho = [](int) { return false; };

  // The handler works byte by byte and keeps its state between calls. In line mode it echoes each
  // byte and gathers the line up to CR. After the line "comtest 18" it switches to banner mode,
  // where bytes are gathered without any echo. Once kProtocolBannerLength bytes have arrived, it
  // appends the answer and drops back to line mode. It runs on the box's side while the test reads
  // Lines() and Banners(), hence the lock.
  ScriptedBox::RawHandler Handler() {
    return [this](const Bytes& received) {
      std::lock_guard lock(m_mutex);
      Bytes out;
      for (std::uint8_t b : received) {
        if (m_inBanner) {
          m_banner.push_back(b);
          if (m_banner.size() == kProtocolBannerLength) {
            m_banners.push_back(m_banner);
            // The attempt number passed to answer counts the banner just completed, so the first
            // banner is attempt 1.
            Bytes a = answer(int(m_banners.size()));
            out.insert(out.end(), a.begin(), a.end());
            m_banner.clear();
            m_inBanner = false;
          }
          continue;
        }
        // Only a line's first byte can be garbled, and the line number counts completed lines plus
        // one. XOR with 0x20 changes the byte, so 'c' is echoed as 'C'.
        bool garble = m_line.empty() && garbleEcho(int(m_lines.size()) + 1);
        out.push_back(garble ? std::uint8_t(b ^ 0x20) : b);
        // The CR is echoed but not stored in the line.
        if (b != '\r') {
          m_line.push_back(char(b));
          continue;
        }
        m_lines.push_back(m_line);
        // Only the exact line "comtest 18" arms banner mode. The line "c", closed by a lone CR,
        // leaves it off, so the next bytes are taken as a new command line.
        m_inBanner = m_line == "comtest 18";
        m_line.clear();
      }
      return out;
    };
  }
  // Command lines received, each without its carriage return.
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  int Banners() {
    std::lock_guard lock(m_mutex);
    return int(m_banners.size());
  }

 private:
  // Guards every field below, since the handler and the test's accessors read and write them
  // concurrently.
  std::mutex m_mutex;
  std::string m_line;
  std::vector<std::string> m_lines;
  Bytes m_banner;
  std::vector<Bytes> m_banners;
  // True from the CR of "comtest 18" until the last banner byte has arrived.
  bool m_inBanner = false;
};

class HandshakeTest : public ::testing::Test {
 protected:
  // Three attempts is the count the silent-box test expects to see as banners.
  void SetUp() override {
    // The scripted box answers at once; the real pauses only slow the test.
    pieces.handshake.attempts = 3;
    pieces.handshake.settleMs = 20;
    pieces.handshake.beforeCommandMs = 20;
    pieces.handshake.beforeBannerMs = 20;
    // Stored so that the statuses, step completions and questions ComTest reports end up in
    // events.
    pieces.session.observer.store(&events);
  }
  void TearDown() override {
    PortClose(pieces.port);
    m_box.reset();
  }
  // Starts the box and makes its pty the run's port, as the Configure page
  // does.
  void Start() {
    // The handler captures m_script by pointer. m_box is declared after m_script, so it is
    // destroyed first and never calls into a destroyed script; TearDown also resets it explicitly.
    m_box = std::make_unique<ScriptedBox>(m_script.Handler());
    ASSERT_TRUE(m_box->Ready());
    pieces.session.state.m_strPortPath = m_box->DevicePath();
  }
  void StartOpen() {
    Start();
    // 115200 baud, even parity, one stop bit.
    ASSERT_EQ(PortOpen(pieces.port, m_box->DevicePath(), 115200, kParityEven, 1), 0) << pieces.port.LastError();
  }
  // A cancel poll that asks to stop at its m_cancelAtPoll-th call (0: never).
  CancelFn CountingCancel() {
    // The count starts at 1 on the first poll, so the default m_cancelAtPoll of 0 never matches.
    // With 2, the second poll asks to stop.
    return [this] { return ++m_polls == m_cancelAtPoll ? 1 : 0; };
  }

  RecordingObserver events;
  OperationPieces pieces;
  HandshakeBox m_script;
  std::unique_ptr<ScriptedBox> m_box;
  int m_polls = 0;
  int m_cancelAtPoll = 0;
};

TEST_F(HandshakeTest, AnswersThatPassOrFailTheFirstAttempt) {
  struct Case {
    const char* name;
    std::function<Bytes(int)> answer;
    // Each case builds its own script and box, so the banner and line counts start from zero. The
    // port is closed at the end of each pass.
    int banners;  // attempts the host needed
  } cases[] = {
      {"the banner itself", [](int) { return kBanner; }, 1},
      {"its complement", [](int) { return Complement(kBanner); }, 1},
      {"one byte off, then right",
       [](int attempt) {
         Bytes b = kBanner;
         // Flips the lowest bit of the last of the 18 banner bytes, only on the first attempt.
         if (attempt == 1) b[17] ^= 1;
         return b;
       },
       2},
      {"one byte short, then right",
       [](int attempt) { return attempt == 1 ? Bytes(kBanner.begin(), kBanner.end() - 1) : kBanner; }, 2},
      {"complement with one byte not inverted, then right",
       [](int attempt) {
         Bytes b = Complement(kBanner);
         // Leaves the first byte uninverted, so the answer is neither the banner nor its
         // complement.
         if (attempt == 1) b[0] = kBanner[0];
         return b;
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeBox script;
    script.answer = c.answer;
    ScriptedBox box(script.Handler());
    ASSERT_TRUE(box.Ready());
    ASSERT_EQ(PortOpen(pieces.port, box.DevicePath(), 115200, kParityEven, 1), 0);

    EXPECT_EQ(ComtestHandshake(pieces.port, pieces.handshake, CountingCancel()), kSuccess);
    EXPECT_EQ(script.Banners(), c.banners);
    EXPECT_EQ(script.Lines(), std::vector<std::string>(c.banners, "comtest 18"));
    PortClose(pieces.port);
  }
}

TEST_F(HandshakeTest, WrongEchoEndsTheAttemptWithALoneCarriageReturn) {
  // Garbles the first byte of the first command line only; the second attempt's echo is right.
  m_script.garbleEcho = [](int line) { return line == 1; };
  StartOpen();

  EXPECT_EQ(ComtestHandshake(pieces.port, pieces.handshake, CountingCancel()), kSuccess);

  // The first line broke off at its first byte and was closed by the lone
  // CR; the second attempt went through.
  std::vector<std::string> lines = m_script.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "c");
  EXPECT_EQ(lines[1], "comtest 18");
  EXPECT_EQ(m_script.Banners(), 1);
}

TEST_F(HandshakeTest, SilentBoxIsGivenUpAfterTheAttempts) {
  m_script.answer = [](int) { return Bytes(); };
  StartOpen();

  EXPECT_EQ(ComtestHandshake(pieces.port, pieces.handshake, CountingCancel()), kTargetNotConnected);
  // One banner per attempt: all three attempts ran and each got no answer.
  EXPECT_EQ(m_script.Banners(), 3);
}

TEST_F(HandshakeTest, CancelEndsTheHandshakeAtTheNextAttempt) {
  m_script.answer = [](int) { return Bytes(); };
  // The second poll cancels. One banner was sent, so the first attempt ran and no second banner
  // followed.
  m_cancelAtPoll = 2;
  StartOpen();

  EXPECT_EQ(ComtestHandshake(pieces.port, pieces.handshake, CountingCancel()), kUserCancel);
  EXPECT_EQ(m_script.Banners(), 1);
}

TEST_F(HandshakeTest, ComTestShowsItsStatusLine) {
  Start();
  // The context takes its port path from the session state that Start set.
  OperationContext op = pieces.Context();

  ASSERT_EQ(ComTest(op), kSuccess);

  EXPECT_EQ(events.Statuses(RunStep::kSerialTest), std::vector<std::string>{"Check serial port status ..."});
  EXPECT_TRUE(events.StepDone(RunStep::kSerialTest));
  EXPECT_TRUE(events.Questions().empty());
  // A successful ComTest leaves the port open for the steps that follow.
  EXPECT_TRUE(pieces.port.IsOpen());
}

TEST_F(HandshakeTest, ComTestFailureShowsComTestErrorAndLeavesThePortOpen) {
  m_script.answer = [](int) { return Bytes(); };
  Start();
  OperationContext op = pieces.Context();

  EXPECT_EQ(ComTest(op), kTargetNotConnected);

  EXPECT_EQ(events.Statuses(RunStep::kSerialTest),
            (std::vector<std::string>{"Check serial port status ...", "COM Test Error!"}));
  EXPECT_FALSE(events.StepDone(RunStep::kSerialTest));
  EXPECT_TRUE(pieces.port.IsOpen());
}

TEST_F(HandshakeTest, ComTestWithTheCancelFlagSetStopsBeforeTheHandshake) {
  Start();
  // The flag is set before the context is built.
  pieces.session.m_bCancel = 1;
  OperationContext op = pieces.Context();

  EXPECT_EQ(ComTest(op), kUserCancel);

  EXPECT_EQ(events.Statuses(RunStep::kSerialTest), std::vector<std::string>{"Check serial port status ..."});
  EXPECT_EQ(m_script.Banners(), 0);
  EXPECT_TRUE(m_script.Lines().empty());
}

TEST_F(HandshakeTest, ComTestOnAPortThatDoesNotOpenShowsAMessageBox) {
  // No box is started; the path cannot open.
  pieces.session.state.m_strPortPath = "/nonexistent/ttyNONE";
  OperationContext op = pieces.Context();

  EXPECT_EQ(ComTest(op), kCannotOpenPort);

  std::vector<RunEvent> asked = events.Questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Can not open serial port!");
  EXPECT_EQ(asked[0].caption, "Error");
  EXPECT_EQ(asked[0].buttons, kMbOk);
  // An open failure shows only the message box, with no status line.
  EXPECT_TRUE(events.Statuses(RunStep::kSerialTest).empty());
}

}  // namespace
}  // namespace stbtest
