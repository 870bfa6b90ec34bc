// What a CP437 terminal shows: the bytes a CP437 line receives are read as
// such a terminal reads them (glibc's iconv decodes them from IBM437, not
// the host's own table) and fed to a real terminal emulator. The bytes of
// the whole session are drawn by ansilove into the build's test-artifacts
// folder, as a BBS terminal would show them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/harness/harness.h"
#include "tests/screen/plain_texts.h"
#include "tests/screen/screen.h"
#include "torvanex/server/screens/sysop_screens.h"

namespace {

using torvanex::AccountInfo;
using torvanex::Charset;
using torvanex::testing::CursorPos;
using torvanex::testing::Harness;
using torvanex::testing::plain_texts;
using torvanex::testing::Screen;
using Rows = std::vector<std::string>;

std::string from_cp437(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in(bytes), out(bytes.size() * 3 + 1, '\0');
  char *inp = in.data(), *outp = out.data();
  size_t inleft = in.size(), outleft = out.size();
  EXPECT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outleft);
  return out;
}

// Everything the CP437 callers of this test received, for the picture.
std::string &session() {
  static std::string bytes;
  return bytes;
}

// A caller in the channel whose terminal shows `charset`.
struct Caller {
  Harness &h;
  int16_t line;
  Charset charset;
  Screen screen;
  std::string received;
  Caller(Harness &harness, const std::string &name, Charset set)
      : h(harness), line(-1), charset(set), screen(8, 40) {
    AccountInfo a;
    a.name = name;
    a.ansi = true;
    line = h.logon(a);
    h.host().set_charset(line, charset);
    h.host().set_window(line, 40, 8);
    h.enter(line);
    update();
  }
  void keys(std::string_view k) {
    h.keys(line, k);
    update();
  }
  void update() {
    std::string bytes = h.out(line);
    received += bytes;
    if (charset == Charset::cp437) session() += bytes;
    screen.feed(charset == Charset::cp437 ? from_cp437(bytes) : bytes);
  }
  Rows rows() const { return screen.rows(); }
};

TEST(Cp437Screen, ACp437CallerAndAUtf8CallerTalk) {
  Harness h(plain_texts());
  Caller pat(h, "Pat", Charset::cp437);
  Caller ulla(h, "Ulla", Charset::utf8);
  ulla.keys("caf\xc3\xa9 \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xc3\x9c\xc3\xb1\r");
  pat.update();
  EXPECT_EQ(pat.rows(), (Rows{"Welcome!",
                              "From Ulla: caf\xc3\xa9 \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 "
                              "\xc3\x9c\xc3\xb1",
                              ":", "", "", "", "", ""}));
  EXPECT_NE(pat.received.find("From Ulla: caf\x82 \xda\xc4\xbf \x9a\xa4"), std::string::npos);
  pat.keys("\x82t\x82 \xb3\xc4\xb3 \xe0\xe1\r");
  ulla.update();
  EXPECT_EQ(pat.rows(),
            (Rows{"Welcome!",
                  "From Ulla: caf\xc3\xa9 \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 "
                  "\xc3\x9c\xc3\xb1",
                  ": \xc3\xa9t\xc3\xa9 \xe2\x94\x82\xe2\x94\x80\xe2\x94\x82 \xce\xb1\xc3\x9f",
                  "Message sent.", ":", "", "", ""}));
  EXPECT_EQ(ulla.rows()[3],
            "From Pat: \xc3\xa9t\xc3\xa9 \xe2\x94\x82\xe2\x94\x80\xe2\x94\x82 \xce\xb1\xc3\x9f");
}

// His half-typed line is put back after a line from someone else, in the
// cells his terminal counts, the cursor where it was.
TEST(Cp437Screen, TheLineEditorRedrawsAHalfTypedLine) {
  Harness h(plain_texts());
  Caller pat(h, "Pat", Charset::cp437);
  Caller ulla(h, "Ulla", Charset::utf8);
  pat.keys("na\x8bve \xc9\xcd\xcd\xbb tr\x82s");
  pat.keys("\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");
  ulla.keys("d\xc3\xa9j\xc3\xa0 vu \xe6\x97\xa5\r");
  pat.update();
  EXPECT_EQ(pat.rows(), (Rows{"Welcome!", "From Ulla: d\xc3\xa9j\xc3\xa0 vu ?",
                              ": na\xc3\xafve \xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97 "
                              "tr\xc3\xa9s",
                              "", "", "", "", ""}));
  EXPECT_EQ(pat.screen.cursor(), (CursorPos{2, 11}));
  pat.keys("!");
  EXPECT_EQ(pat.rows()[2],
            ": na\xc3\xafve \xe2\x95\x94\xe2\x95\x90\xe2\x95\x90!\xe2\x95\x97 tr\xc3\xa9s");
}

// The sysop's .ans screen, SAUCE record and all, reaches a CP437 terminal as
// the picture it was drawn as.
TEST(Cp437Screen, TheSysopsAnsScreenWithItsSauceRecord) {
  Harness h(plain_texts());
  Caller pat(h, "Pat", Charset::cp437);
  const std::string art =
      "\x1b[1;36m\xc9\xcd\xcd\xcd\xcd\xbb\r\n\xba\x1b[1Cok\xfb\x1b[0;36m\xba\r\n"
      "\xc8\xcd\xcd\xcd\xcd\xbc\x1b[0m \xb0\xb1\xb2\xdb\r\n";
  std::string sauce = "SAUCE00Art" + std::string(118, ' ');
  sauce[104] = 1;  // one comment line before the record
  std::string file = art + "\x1a" + "COMNT" + std::string(64, 'c') + sauce;
  h.host().tell(pat.line, torvanex::server::ans_screen(file));
  pat.update();
  EXPECT_EQ(pat.rows(),
            (Rows{"Welcome!",
                  ": \xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97",
                  "\xe2\x95\x91 ok\xe2\x88\x9a\xe2\x95\x91",
                  "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d "
                  "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88",
                  ":", "", "", ""}));
  EXPECT_NE(pat.received.find(art), std::string::npos);
  EXPECT_EQ(pat.received.find("SAUCE"), std::string::npos);
  EXPECT_EQ(pat.received.find("COMNT"), std::string::npos);
}

// Runs last: the picture of everything the CP437 terminals were sent.
TEST(Cp437Screen, ZPictureOfTheSession) {
  ASSERT_FALSE(session().empty()) << "run with the other tests of this file";
  std::filesystem::path dir = TORVANEX_ARTIFACTS;
  std::filesystem::create_directories(dir);
  std::filesystem::path ans = dir / "cp437-caller.ans", png = dir / "cp437-caller.png";
  std::ofstream(ans, std::ios::binary) << session();
  std::filesystem::remove(png);
  std::string cmd = "ansilove -q -c 40 -o '" + png.string() + "' '" + ans.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_TRUE(std::filesystem::exists(png));
}

}  // namespace
