// Stock clients read our listings: curl's name list, Python's ftplib nlst and dir, lftp's ls and
// a mirror of a tree of files and links, all against `qorda serve`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ftp_client.h"
#include "tests/support/serve_child.h"

namespace fs = std::filesystem;

namespace qorda::test {
namespace {

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A served tree with files, a subdirectory and links to a directory and to a file:
//   /c:/ftp/pub/{a.txt, two words.txt, été.txt, big.bin, docs/readme.md}
//   links: /c:/ftp/pub/manual -> /c:/ftp/pub/docs/, /c:/ftp/pub/latest.txt -> /c:/ftp/pub/a.txt
class ListingInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    pub_ = home_.path() + "/c/ftp/pub";
    fs::create_directories(pub_ + "/docs");
    std::ofstream(pub_ + "/a.txt") << "alpha";
    std::ofstream(pub_ + "/two words.txt") << "two";
    std::ofstream(pub_ + "/\xc3\xa9t\xc3\xa9.txt") << "summer";
    std::ofstream(pub_ + "/big.bin") << std::string(300000, 'b');
    std::ofstream(pub_ + "/docs/readme.md") << "# docs";
    qorda_cli(home_.path(), "user add alice --password Secret --perm '[u] r--l--h-s /c:/ftp/pub/'");
    qorda_cli(home_.path(), "link add /c:/ftp/pub/manual /c:/ftp/pub/docs/");
    qorda_cli(home_.path(), "link add /c:/ftp/pub/latest.txt /c:/ftp/pub/a.txt");
    port_ = serve_port();
    server_ = std::make_unique<ServeChild>(home_.path(), "--port " + std::to_string(port_));
    ASSERT_TRUE(server_->wait_up()) << server_->output();
  }
  std::string url(const std::string& path = "/") const {
    return "ftp://alice:Secret@127.0.0.1:" + std::to_string(port_) + path;
  }

  TempDir home_;
  TempDir work_;
  std::string pub_;
  uint16_t port_ = 0;
  std::unique_ptr<ServeChild> server_;
};

const std::vector<std::string> kNames = {
    "a.txt", "big.bin", "docs", "latest.txt", "manual", "two words.txt", "\xc3\xa9t\xc3\xa9.txt"};

TEST_F(ListingInterop, CurlListOnlyReadsTheNameList) {
  if (!have_program("curl")) GTEST_SKIP() << "curl is not installed";
  int status = 0;
  std::string out = run_command("curl -s --max-time 20 --list-only '" + url() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(sorted_lines(out), kNames);
  // The long listing through curl, in active mode too.
  out = run_command("curl -s --max-time 20 -P 127.0.0.1 '" + url() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> lines = sorted_lines(out);
  EXPECT_EQ(lines.size(), kNames.size() + 2);  // "." and ".." are listed by LIST
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("lrwx------   1 ftp      users          7 ") &&
                                   l.ends_with(" latest.txt -> /a.txt");
                          }),
            1)
      << out;
}

TEST_F(ListingInterop, FtplibNlstAndDir) {
  if (std::system("python3 -c 'import ftplib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with ftplib is not installed";
  }
  const std::string script = work_.path() + "/list.py";
  std::ofstream(script) << "import ftplib, sys\n"
                           "f = ftplib.FTP()\n"
                           "f.encoding = 'utf-8'\n"
                           "f.connect('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                           "f.login('alice', 'Secret')\n"
                           "for n in sorted(f.nlst()): print('N', n)\n"
                           "lines = []\n"
                           "f.dir(lines.append)\n"
                           "for l in lines: print('D', l)\n"
                           "print('S', f.size('big.bin'))\n"
                           "f.quit()\n";
  int status = 0;
  std::string out = run_command("python3 '" + script + "' " + std::to_string(port_), &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> names, dir;
  for (const std::string& l : sorted_lines(out)) {
    if (l.rfind("N ", 0) == 0) names.push_back(l.substr(2));
    if (l.rfind("D ", 0) == 0) dir.push_back(l.substr(2));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kNames);
  EXPECT_EQ(dir.size(), kNames.size() + 2);
  EXPECT_NE(out.find("S 300000"), std::string::npos) << out;
  bool saw_link = false;
  for (const std::string& l : dir) {
    if (l.starts_with("lrwx------   1 ftp      users ") && l.ends_with(" manual -> /docs/"))
      saw_link = true;
  }
  EXPECT_TRUE(saw_link) << out;
}

TEST_F(ListingInterop, LftpListsAndMirrorsFilesAndLinks) {
  if (!have_program("lftp")) GTEST_SKIP() << "lftp is not installed";
  const std::string mirror = work_.path() + "/mirror";
  const std::string settings =
      "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; "
      "set ftp:ssl-allow no; set ftp:use-feat no; set ftp:use-mlsd no; "
      "set ftp:passive-mode on; ";
  int status = 0;
  std::string out =
      run_command("lftp -u alice,Secret -p " + std::to_string(port_) + " -e \"" + settings +
                      "cls -1; mirror / '" + mirror + "'; get latest.txt -o '" + mirror +
                      "/fetched.txt'; bye\" 127.0.0.1",
                  &status);
  ASSERT_EQ(status, 0) << out;
  // cls parses the long listing back into names, knowing directories ("/") and links ("@").
  for (std::string n : {"a.txt", "big.bin", "two words.txt", "docs/", "latest.txt@", "manual@"}) {
    EXPECT_NE(out.find(n + "\n"), std::string::npos) << n << "\n" << out;
  }
  EXPECT_EQ(slurp(mirror + "/a.txt"), "alpha");
  EXPECT_EQ(slurp(mirror + "/two words.txt"), "two");
  EXPECT_EQ(slurp(mirror + "/\xc3\xa9t\xc3\xa9.txt"), "summer");
  EXPECT_EQ(fs::file_size(mirror + "/big.bin"), 300000u);
  EXPECT_EQ(slurp(mirror + "/docs/readme.md"), "# docs");
  // Links come over as links, with the targets the listing shows (below the user's root).
  ASSERT_TRUE(fs::is_symlink(mirror + "/manual"));
  EXPECT_EQ(fs::read_symlink(mirror + "/manual"), "/docs/");
  ASSERT_TRUE(fs::is_symlink(mirror + "/latest.txt"));
  EXPECT_EQ(fs::read_symlink(mirror + "/latest.txt"), "/a.txt");
  // Retrieving through the file link gives the file's bytes.
  EXPECT_EQ(slurp(mirror + "/fetched.txt"), "alpha");
}

}  // namespace
}  // namespace qorda::test
