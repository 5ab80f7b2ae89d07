// Real clients against `qorda serve`: Python's ftplib and curl upload and download in passive
// and active mode with resumed transfers, and the bytes come out identical.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/ftp_client.h"
#include "tests/support/serve_child.h"
#include "tests/support/session_seam.h"

namespace qorda::test {
namespace {

// Runs a shell command; returns its exit status and, in *out, what it printed.
int run(const std::string& cmd, std::string* out) {
  int status = -1;
  *out += run_command(cmd, &status);
  return status;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `qorda serve` on a temporary home with the account alice/secret (full rights on c:).
class Served {
 public:
  Served() {
    qorda_cli(home_.path(), "user add alice --password secret --perm '[u] rwdlcxhms /c:/' "
                            "--ip '[u] a 127.0.0.1'");
    std::filesystem::create_directories(drive());
    server_ = std::make_unique<ServeChild>(home_.path(), "--port " + std::to_string(port_));
    EXPECT_TRUE(server_->wait_up()) << server_->output();
  }
  ~Served() { EXPECT_EQ(server_->stop(), 0) << server_->output(); }
  uint16_t port() const { return port_; }
  std::string drive() const { return home_.path() + "/c"; }
  std::string url(const std::string& name) const {
    return "ftp://alice:secret@127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  std::string log() const { return server_->output(); }
  std::string scratch(const std::string& name) const { return work_.path() + "/" + name; }

 private:
  TempDir home_;
  TempDir work_;
  uint16_t port_ = serve_port();
  std::unique_ptr<ServeChild> server_;
};

TEST(Interop, PythonFtplibBothModesWithResume) {
  std::string out;
  if (run("python3 -c 'import ftplib'", &out) != 0) GTEST_SKIP() << "no python3 ftplib";
  Served srv;
  const std::string data = pattern_bytes(300000, 11);
  spit(srv.scratch("data.bin"), data);
  const std::string script = R"PY(
import ftplib, io, sys
port, src, drive = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open(src, 'rb').read()
for passive in (True, False):
    f = ftplib.FTP()
    f.connect('127.0.0.1', port)
    f.login('alice', 'secret')
    f.set_pasv(passive)
    name = 'py_pasv.bin' if passive else 'py_port.bin'
    f.storbinary('STOR ' + name, io.BytesIO(data))
    assert open(drive + '/' + name, 'rb').read() == data, 'upload ' + name
    out = io.BytesIO()
    f.retrbinary('RETR ' + name, out.write)
    assert out.getvalue() == data, 'download ' + name
    out = io.BytesIO()
    f.retrbinary('RETR ' + name, out.write, rest=100000)
    assert out.getvalue() == data[100000:], 'resumed download ' + name
    f.storbinary('STOR ' + name, io.BytesIO(data[:123457]))
    f.storbinary('STOR ' + name, io.BytesIO(data[123457:]), rest=123457)
    assert open(drive + '/' + name, 'rb').read() == data, 'resumed upload ' + name
    f.quit()
print('ALL OK')
)PY";
  spit(srv.scratch("t.py"), script);
  out.clear();
  EXPECT_EQ(run("python3 '" + srv.scratch("t.py") + "' " + std::to_string(srv.port()) + " '" +
                    srv.scratch("data.bin") + "' '" + srv.drive() + "'",
                &out),
            0)
      << out << srv.log();
  EXPECT_NE(out.find("ALL OK"), std::string::npos) << out;
}

TEST(Interop, CurlBothModesWithResumedDownload) {
  std::string out;
  if (run("curl --version", &out) != 0) GTEST_SKIP() << "no curl";
  Served srv;
  const std::string data = pattern_bytes(250000, 12);
  spit(srv.scratch("up.bin"), data);
  for (const std::string mode : {"--disable-epsv", "--ftp-port 127.0.0.1 --disable-eprt"}) {
    const std::string curl = "curl -sS " + mode + " ";
    out.clear();
    ASSERT_EQ(run(curl + "-T '" + srv.scratch("up.bin") + "' " + srv.url("curl.bin"), &out), 0)
        << mode << "\n"
        << out;
    EXPECT_TRUE(slurp(srv.drive() + "/curl.bin") == data) << mode;
    std::filesystem::remove(srv.scratch("down.bin"));
    ASSERT_EQ(run(curl + "-o '" + srv.scratch("down.bin") + "' " + srv.url("curl.bin"), &out), 0)
        << mode << "\n"
        << out;
    EXPECT_TRUE(slurp(srv.scratch("down.bin")) == data) << mode;
    // Resume a download that stopped after 100000 bytes (curl asks SIZE, then REST and RETR).
    spit(srv.scratch("part.bin"), data.substr(0, 100000));
    ASSERT_EQ(run(curl + "-C - -o '" + srv.scratch("part.bin") + "' " + srv.url("curl.bin"), &out),
              0)
        << mode << "\n"
        << out;
    EXPECT_TRUE(slurp(srv.scratch("part.bin")) == data) << mode;
  }
}

TEST(Interop, LftpPutAndGetInBothModes) {
  std::string out;
  if (run("lftp --version", &out) != 0) GTEST_SKIP() << "no lftp";
  Served srv;
  const std::string data = pattern_bytes(200000, 13);
  spit(srv.scratch("up.bin"), data);
  for (const std::string passive : {"on", "off"}) {
    std::filesystem::remove(srv.scratch("down.bin"));
    out.clear();
    const std::string script =
        "set cmd:fail-exit yes; set net:max-retries 1; "
        "set ftp:passive-mode " +
        passive + "; set ftp:prefer-epsv no; put '" + srv.scratch("up.bin") +
        "' -o lftp.bin; get lftp.bin -o '" + srv.scratch("down.bin") + "'; bye";
    ASSERT_EQ(run("lftp -u alice,secret -p " + std::to_string(srv.port()) + " -e \"" + script +
                      "\" 127.0.0.1",
                  &out),
              0)
        << passive << "\n"
        << out;
    EXPECT_TRUE(slurp(srv.drive() + "/lftp.bin") == data) << passive;
    EXPECT_TRUE(slurp(srv.scratch("down.bin")) == data) << passive;
  }
}

}  // namespace
}  // namespace qorda::test
