/*
 * Table tests for the xorriso line parsers. They cover splitting a packet line into channel,
 * severity and message, and reading progress, drive, write-speed, image-size and compare-detail
 * lines. Each parser returns a value that tests false when the line doesn't match. The negative
 * cases pin down which similar-looking lines must be ignored.
 */
#include <gtest/gtest.h>

#include "engine/burn/XorrisoOutput.h"

namespace qb::burn {
namespace {

TEST(XorrisoOutput, PacketPrefixAndSeverity) {
  struct Case {
    const char* line;
    char channel;
    const char* text;
    MessageLevel level;
    const char* message;
  } cases[] = {
      {"R:1: Both file objects match as far as expectable.", 'R', "Both file objects match as far as expectable.",
       MessageLevel::Info, "Both file objects match as far as expectable."},
      {"I:1: xorriso : SORRY : No drives found", 'I', "xorriso : SORRY : No drives found", MessageLevel::Error,
       "No drives found"},
      {"I:1: xorriso : FAILURE : Image size 900s exceeds free space", 'I',
       "xorriso : FAILURE : Image size 900s exceeds free space", MessageLevel::Error,
       "Image size 900s exceeds free space"},
      {"I:1: xorriso : WARNING : -volid text does not comply", 'I', "xorriso : WARNING : -volid text does not comply",
       MessageLevel::Warning, "-volid text does not comply"},
      {"I:1: xorriso : NOTE : Loading ISO image tree from LBA 0", 'I',
       "xorriso : NOTE : Loading ISO image tree from LBA 0", MessageLevel::Note, "Loading ISO image tree from LBA 0"},
      {"I:1: xorriso : UPDATE : Writing:  24576s   25.1%", 'I', "xorriso : UPDATE : Writing:  24576s   25.1%",
       MessageLevel::Update, "Writing:  24576s   25.1%"},
      {"M:0: ", 'M', "", MessageLevel::Info, ""},
      // Lines written before the packet mode starts have no prefix.
      {"xorriso 1.5.4 : RockRidge filesystem manipulator", 0, "xorriso 1.5.4 : RockRidge filesystem manipulator",
       MessageLevel::Info, "xorriso 1.5.4 : RockRidge filesystem manipulator"},
      {"I:1: Media status : is blank", 'I', "Media status : is blank", MessageLevel::Info, "Media status : is blank"},
  };
  // SCOPED_TRACE names the input line in any failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto out = ParseOutputLine(c.line);
    EXPECT_EQ(out.channel, c.channel);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.level, c.level);
    EXPECT_EQ(out.message, c.message);
  }
}

TEST(XorrisoOutput, ProgressLines) {
  // Sectors, percent, fifo and buf are all read from one Writing line.
  auto w = ParseProgress("Writing:      24576s   25.1%   fifo 100%  buf  50%");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sectors, 24576);
  EXPECT_DOUBLE_EQ(w->percent, 25.1);
  EXPECT_DOUBLE_EQ(w->fifoPercent, 100);
  EXPECT_DOUBLE_EQ(w->bufferPercent, 50);

  // A trailing speed factor such as 4.0xD does not stop the line from parsing.
  auto drive = ParseProgress("Writing:     100000s   43.7%   fifo  95%  buf  99%    4.0xD ");
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->sectors, 100000);
  EXPECT_DOUBLE_EQ(drive->bufferPercent, 99);

  auto blank = ParseProgress("Blanking  ( 12.5% done in 3 seconds )");
  ASSERT_TRUE(blank);
  EXPECT_DOUBLE_EQ(blank->percent, 12.5);
  // A Blanking line has only a percent, so fifoPercent is -1.
  EXPECT_EQ(blank->fifoPercent, -1);

  // Lines that merely contain similar words must not count as progress.
  EXPECT_FALSE(ParseProgress("      1 files added in 1 seconds"));
  EXPECT_FALSE(ParseProgress("Writing to 'stdio:/tmp/x.iso' completed successfully."));
}

// Device lines give the quoted address, permissions, vendor and product, with the padding inside
// the quotes trimmed. The leading index may have more than one digit.
TEST(XorrisoOutput, DeviceSpeedAndSizeLines) {
  auto d = ParseDeviceLine("0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1 '");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->address, "/dev/sr0");
  EXPECT_EQ(d->permissions, "rwrw--");
  EXPECT_EQ(d->vendor, "HL-DT-ST");
  EXPECT_EQ(d->product, "DVDRAM GH24NSD1");
  auto d2 = ParseDeviceLine("12  -dev '/dev/sr12' rwrw-- :  'ASUS    ' 'BW-16D1HT'");
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->address, "/dev/sr12");
  EXPECT_EQ(d2->vendor, "ASUS");
  EXPECT_FALSE(ParseDeviceLine("Beginning to scan for devices ..."));

  // The speed line gives kilobytes per second as a number and keeps the factor as text.
  auto s = ParseWriteSpeed("Write speed  :  22160k , 16.0xD");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kilobytesPerSecond, 22160);
  EXPECT_EQ(s->factor, "16.0xD");
  // Only the plain "Write speed  :" line counts; the L and H variants are rejected.
  EXPECT_FALSE(ParseWriteSpeed("Write speed L:   2770k ,  2.0xD"));
  EXPECT_FALSE(ParseWriteSpeed("Write speed H:  22160k , 16.0xD"));

  // Only "ISO image produced" gives the image size; the "Written to medium" count is a different
  // number and is ignored.
  EXPECT_EQ(ParseImageSectors("ISO image produced: 97684 sectors"), 97684);
  EXPECT_FALSE(ParseImageSectors("Written to medium : 97856 sectors at LBA 32"));
}

// Content, size, type and missing-file lines count as differences. Time and mode lines, and blank
// lines, do not.
TEST(XorrisoOutput, CompareDetailsThatCountAsDifferences) {
  EXPECT_TRUE(IsContentDifference(" content  :  differs by at least 1 bytes. First at 1000"));
  EXPECT_TRUE(IsContentDifference(" st_size  :   3000000  <>  3000001"));
  EXPECT_TRUE(IsContentDifference(" type     :  regular_file  <>  directory"));
  EXPECT_TRUE(IsContentDifference("? '/media.qvd'  (ISO) : cannot find this file in ISO image"));
  EXPECT_FALSE(IsContentDifference(" st_mtime :  Dec 13 01:06  <>  Dec 13 01:04      diff= 86 s"));
  EXPECT_FALSE(IsContentDifference(" st_mode  :  0000644  <>  0000600"));
  EXPECT_FALSE(IsContentDifference("   "));
}

}  // namespace
}  // namespace qb::burn
