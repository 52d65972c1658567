/*
 * Turns the command line of the simulator into a TSimOptions and holds the help text that
 * describes the same options. getopt_long matches each name against a table and returns an id, and
 * a switch on that id checks the value and stores it. Rules that tie two options together are
 * checked after the loop, so that the order in which the user gives them does not matter. Failures
 * are reported through sError and a false result, and nothing is printed here. The parser works on
 * getopt's global variables, so two parses must not run at the same time.
 */
#include "sim/uSimOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "update/uTravikCommThread.h"

namespace {

// Ids start above the range of a character, so that none can equal the '?' (63) that getopt_long
// returns for an error. A new option needs an id here, a row in kLongOptions and a case in
// ParseSimOptions. Without the case it would end in the default branch and be reported as unknown.
enum TOptionId {
  kOptLink = 256,
  kOptTranscript,
  kOptImageOut,
  kOptBaud,
  kOptFirmwareClass,
  kOptBootClass,
  kOptBootVersion,
  kOptPlatform,
  kOptPrint,
  kOptInfo,
  kOptUpdateClass,
  kOptRestartClass,
  kOptStartInBootLoader,
  kOptNeverAnswer,
  kOptSilentTries,
  kOptRefuse,
  kOptBadCrc,
  kOptCorruptEcho,
  kOptCorruptEchoAlways,
  kOptNeverFinishFormat,
  kOptGarbageInfo,
  kOptVanishAfterRecord,
  kOptReturnAfterMs,
  kOptSlowAnswerMs,
  kOptSysfsRoot,
  kOptUsbSerial,
  kOptUsbVid,
  kOptUsbPid,
  kOptPlugAfterMs,
  kOptUnplugAfterMs,
  kOptUnplugWhenDone,
  kOptHelp,
  kOptVersion,
};

// The null third field makes getopt_long return the id instead of storing it through a pointer,
// and the row of zeros ends the table. Unique abbreviations are accepted too, so a new name can
// make a short form ambiguous that worked before. An exact name wins over a longer one:
// --corrupt-echo is not confused with --corrupt-echo-always.
const option kLongOptions[] = {
    {"link", required_argument, nullptr, kOptLink},
    {"transcript", required_argument, nullptr, kOptTranscript},
    {"image-out", required_argument, nullptr, kOptImageOut},
    {"baud", required_argument, nullptr, kOptBaud},
    {"firmware-class", required_argument, nullptr, kOptFirmwareClass},
    {"boot-class", required_argument, nullptr, kOptBootClass},
    {"boot-version", required_argument, nullptr, kOptBootVersion},
    {"platform", required_argument, nullptr, kOptPlatform},
    {"print", required_argument, nullptr, kOptPrint},
    {"info", required_argument, nullptr, kOptInfo},
    {"update-class", required_argument, nullptr, kOptUpdateClass},
    {"restart-class", required_argument, nullptr, kOptRestartClass},
    {"start-in-boot-loader", no_argument, nullptr, kOptStartInBootLoader},
    {"never-answer", no_argument, nullptr, kOptNeverAnswer},
    {"silent-tries", required_argument, nullptr, kOptSilentTries},
    {"refuse", required_argument, nullptr, kOptRefuse},
    {"bad-crc", required_argument, nullptr, kOptBadCrc},
    {"corrupt-echo", required_argument, nullptr, kOptCorruptEcho},
    {"corrupt-echo-always", required_argument, nullptr, kOptCorruptEchoAlways},
    {"never-finish-format", no_argument, nullptr, kOptNeverFinishFormat},
    {"garbage-info", required_argument, nullptr, kOptGarbageInfo},
    {"vanish-after-record", required_argument, nullptr, kOptVanishAfterRecord},
    {"return-after-ms", required_argument, nullptr, kOptReturnAfterMs},
    {"slow-answer-ms", required_argument, nullptr, kOptSlowAnswerMs},
    {"sysfs-root", required_argument, nullptr, kOptSysfsRoot},
    {"usb-serial", required_argument, nullptr, kOptUsbSerial},
    {"usb-vid", required_argument, nullptr, kOptUsbVid},
    {"usb-pid", required_argument, nullptr, kOptUsbPid},
    {"plug-after-ms", required_argument, nullptr, kOptPlugAfterMs},
    {"unplug-after-ms", required_argument, nullptr, kOptUnplugAfterMs},
    {"unplug-when-done", no_argument, nullptr, kOptUnplugWhenDone},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// A whole number in decimal or, with 0x in front, hexadecimal, within [low, high].
bool Number(const char* text, long low, long high, long& value) {
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 0);
  // `end` equal to `text` means that no digit was read, as for an empty text, and a character left
  // at `end` rejects "12x". "0x10" gives 16. `value` is written even when the result is false, so
  // callers must test the result first.
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// Writes straight into `options`: what the user does not give keeps its earlier value, and a
// repeated option overwrites the one before. After a false result `options` may be partly filled.
bool ParseSimOptions(const std::vector<std::string>& args, TSimOptions& options,
                     std::string& sError) {
  // getopt_long takes pointers to writable characters, so it gets copies. `argv` and optarg point
  // into these strings, which therefore must not be resized or changed until the parse is over.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Stops getopt from printing its own messages to stderr; the caller gets sError instead.
  opterr = 0;
  optind = 0;  // full reset of getopt's state, so that the parser can run more than once
  constexpr long kWord = 0xFFFF;
  constexpr long kCount = std::numeric_limits<int>::max();
  TSimSettings& s = options.logger;
  // Records that an identity option was given at all. The stored values could not tell, since a
  // user may type the very value that is the default.
  bool bUsbDetail = false;
  for (;;) {
    const int id =
        getopt_long(static_cast<int>(copies.size()), argv.data(), "", kLongOptions, nullptr);
    if (id == -1) break;
    // Null for options that take no value, so only the cases with a required argument may use it.
    const char* arg = optarg;
    long v = 0;
    // Stores a 16-bit value only if it fits: 0xFFFF is taken, while 0x10000 is refused and leaves
    // the field as it was.
    auto word = [&](std::uint16_t& field) {
      if (!Number(arg, 0, kWord, v)) return false;
      field = static_cast<std::uint16_t>(v);
      return true;
    };
    // Negative numbers are refused, so a user cannot type the -1 that stands for "not given" in
    // fields such as iReturnAfterMs.
    auto count = [&](int& field) {
      if (!Number(arg, 0, kCount, v)) return false;
      field = static_cast<int>(v);
      return true;
    };
    bool bOk = true;
    switch (id) {
      case kOptLink:
        options.sLink = arg;
        break;
      case kOptTranscript:
        options.sTranscript = arg;
        break;
      case kOptImageOut:
        options.sImageOut = arg;
        break;
      case kOptBaud:
        // count() lets 0 through, so a rate of zero has to be refused separately.
        bOk = count(s.iBaud) && s.iBaud > 0;
        break;
      case kOptFirmwareClass:
        bOk = word(s.wFirmwareClass);
        break;
      case kOptBootClass:
        // Fitting in 16 bits is not enough here: the value must also be one of the three known
        // boot-loader classes.
        bOk = word(s.wBootClass) &&
              (s.wBootClass == kClassBL || s.wBootClass == kClassBL2 || s.wBootClass == kClassBL3);
        break;
      case kOptBootVersion:
        bOk = word(s.wBootVersion);
        break;
      case kOptPlatform:
        bOk = word(s.wPlatform);
        break;
      case kOptPrint:
        bOk = word(s.wPrint);
        break;
      case kOptInfo:
        bOk = word(s.wInfo);
        break;
      case kOptUpdateClass:
        bOk = word(s.wUpdateClass);
        break;
      case kOptRestartClass:
        bOk = word(s.wRestartClass);
        break;
      case kOptStartInBootLoader:
        s.bStartInBootLoader = true;
        break;
      case kOptNeverAnswer:
        s.bNeverAnswer = true;
        break;
      case kOptSilentTries:
        bOk = count(s.iSilentTries);
        break;
      case kOptRefuse:
        if (std::string(arg) == "all") {
          s.iRefuseCommand = kRefuseAll;
        } else {
          // Commands run from 1 to 0x7F, so 0 and 0x80 are refused. The assignment below also runs
          // for a refused value, but the parse then fails.
          bOk = Number(arg, 1, 0x7F, v);
          s.iRefuseCommand = static_cast<int>(v);
        }
        break;
      case kOptBadCrc:
        bOk = count(s.iBadCrcAnswers);
        break;
      case kOptCorruptEcho:
        bOk = count(s.iCorruptEchoRecord);
        break;
      case kOptCorruptEchoAlways:
        // Shares the record index with --corrupt-echo, so the later of the two sets it, while the
        // flag stays on once set. "--corrupt-echo-always 2 --corrupt-echo 5" ends with record 5
        // and the flag set.
        bOk = count(s.iCorruptEchoRecord);
        s.bCorruptEchoAlways = true;
        break;
      case kOptNeverFinishFormat:
        s.bNeverFinishFormat = true;
        break;
      case kOptGarbageInfo:
        if (std::string(arg) == "checksum") {
          s.eGarbageInfo = TGarbageInfo::kChecksum;
        } else if (std::string(arg) == "colon") {
          s.eGarbageInfo = TGarbageInfo::kColon;
        } else {
          bOk = false;
        }
        break;
      case kOptVanishAfterRecord:
        bOk = count(s.iVanishAfterRecord);
        break;
      case kOptReturnAfterMs:
        bOk = count(options.iReturnAfterMs);
        break;
      case kOptSlowAnswerMs: {
        int ms = 0;
        bOk = count(ms);
        // Widened before the multiplication: 2147483647 ms becomes 2147483647000 us, which does
        // not fit in 32 bits.
        s.iSlowAnswerUs = std::int64_t{ms} * 1000;
        break;
      }
      case kOptSysfsRoot:
        options.usb.sSysfsRoot = arg;
        // An empty root means "no USB entry" elsewhere, so an empty value given by the user is
        // refused rather than silently ignored.
        bOk = !options.usb.sSysfsRoot.empty();
        break;
      case kOptUsbSerial:
        options.usb.sSerial = arg;
        bUsbDetail = true;
        bOk = !options.usb.sSerial.empty() &&
              options.usb.sSerial.find_first_of("\r\n") == std::string::npos;
        break;
      case kOptUsbVid:
        options.usb.sVendorId = UsbIdText(arg);
        bUsbDetail = true;
        // An empty result of UsbIdText counts as a bad id.
        bOk = !options.usb.sVendorId.empty();
        break;
      case kOptUsbPid:
        options.usb.sProductId = UsbIdText(arg);
        bUsbDetail = true;
        bOk = !options.usb.sProductId.empty();
        break;
      case kOptPlugAfterMs:
        bOk = count(options.iPlugAfterMs);
        break;
      case kOptUnplugAfterMs:
        bOk = count(options.iUnplugAfterMs);
        break;
      case kOptUnplugWhenDone:
        options.bUnplugWhenDone = true;
        break;
      case kOptHelp:
        // Does not end the parse: "--help --baud 0" still fails on the rate.
        options.bHelp = true;
        break;
      case kOptVersion:
        options.bVersion = true;
        break;
      default:
        // getopt_long also comes here for an ambiguous abbreviation and for a value given to an
        // option that takes none. For a long option optind has already moved past it, hence the -
        // 1.
        sError = "unknown option or missing value: " +
                 std::string(argv[static_cast<std::size_t>(optind) - 1]);
        return false;
    }
    if (!bOk) {
      sError =
          "bad value for " + std::string(argv[static_cast<std::size_t>(optind) - 1]) + ": " + arg;
      return false;
    }
  }
  if (optind < static_cast<int>(copies.size())) {
    sError = "unexpected argument: " + copies[static_cast<std::size_t>(optind)];
    return false;
  }
  // Zero counts as given in both fields: a return after 0 ms is a request, and record 0 is the
  // first record.
  if (options.iReturnAfterMs >= 0 && s.iVanishAfterRecord < 0) {
    sError = "--return-after-ms needs --vanish-after-record";
    return false;
  }
  if (bUsbDetail && options.usb.sSysfsRoot.empty()) {
    sError = "--usb-serial, --usb-vid and --usb-pid need --sysfs-root";
    return false;
  }
  // The tty entry is named as the port that the update programs are given: the link.
  if (!options.usb.sSysfsRoot.empty() && options.sLink.empty()) {
    sError = "--sysfs-root needs --link";
    return false;
  }
  // The two delays have different neutral values. A plug delay of 0 is the default and needs no
  // link, whereas an unplug delay of 0 means at once and does need one.
  const bool plugging =
      options.iPlugAfterMs > 0 || options.iUnplugAfterMs >= 0 || options.bUnplugWhenDone;
  if (plugging && options.sLink.empty()) {
    sError = "--plug-after-ms, --unplug-after-ms and --unplug-when-done need --link";
    return false;
  }
  // Also reached with bHelp or bVersion set; acting on them is left to the caller.
  return true;
}

// Names, ranges and defaults are written out by hand, so a change to the table, the checks or a
// default must be repeated here. Line breaks and indentation in the raw string are printed as they
// stand.
std::string SimUsage() {
  return R"(Usage: travik-sim [OPTION]...
A simulated Travik logger behind a pseudo-terminal. Prints the path of the port side on its first
line and serves it until SIGINT or SIGTERM. Numbers are decimal or 0x-hexadecimal.

Outputs:
  --link PATH               symbolic link to the port side (replaces a stale one, removed at exit)
  --transcript FILE         every message received and sent, one a line:
                            "<ms since start> RX|TX|DROP <hex pairs> |<ascii>|"; also VANISH when the
                            port side closes and PORT (with the new path) when it comes back
  --image-out FILE          programmed image as HEX lines by block address (after each finish, at exit)
  --baud RATE               take the line's time (10 bits per character) for what is received and sent

What the logger reports:
  --firmware-class N        class of the firmware it runs at power-on (default 26151)
  --boot-class N            boot-loader class 0xC800, 0xC801 or 0xC802 (default 0xC802)
  --boot-version N          boot-loader version, major in the high byte (default 0)
  --platform N              platform (default 16)
  --print N                 print, the circuit-board revision (default 18)
  --info N                  info word (default 0)
  --update-class N          update class (default 26151)
  --restart-class N         class reported after a finished programming (default 26151); another
                            value than the image's class is the fault "another class after restart"
  --start-in-boot-loader    run the boot loader from the start

Faults:
  --never-answer            take nothing in, answer nothing
  --silent-tries N          stay silent to the first N receptions of each message, answer the next
  --refuse CMD|all          answers to command CMD (or to all) carry the refusal bit 0x20
  --bad-crc K               the first K answer frames carry a wrong CRC
  --corrupt-echo K          the first echo of data record K (0 = first) differs in one byte
  --corrupt-echo-always K   every echo of data record K differs in one byte
  --never-finish-format     a format block is never reported done
  --garbage-info KIND       invalid answer to the info request: "checksum" (pairs do not sum to
                            zero) or "colon" (sums to zero, but no ":" in front)
  --vanish-after-record K   close the port side after echoing data record K, and exit
  --return-after-ms N       with --vanish-after-record: come back after N ms on a new pty (same
                            --link), running the boot loader, with nothing of the programming kept
  --slow-answer-ms N        send every answer N ms late

USB identity of the port (read by the update programs with TRAVIK_SYSFS_ROOT=DIR):
  --sysfs-root DIR          make an entry for the tty named as the --link in a device tree under
                            DIR laid out as /sys (class/tty/NAME, the USB device above it);
                            removed at exit
  --usb-serial TEXT         the USB device's serial number (default: none)
  --usb-vid HEX             its vendor id (default 0403)
  --usb-pid HEX             its product id (default 6001)

Plugging in and out (need --link; the link is what a watching station sees):
  --plug-after-ms N         the link appears N ms after the start (the pty exists from the start)
  --unplug-after-ms N       N ms after the link appeared, the logger is unplugged: the link goes,
                            the port side closes and the program ends
  --unplug-when-done        unplugged once the tool closed the port after a finished programming

  --help                    show this text
  --version                 show the program's version
)";
}
