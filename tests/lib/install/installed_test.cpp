// libzul as a user gets it: `cmake --install` of the components "library" (the shared
// library) and "development" (what building against it needs) into a scratch prefix, then a project of its own (tests/lib/consumer/) built against it with find_package and
// with pkg-config. Each program writes an archive from a buffer and a file and reads it
// back; the zul program then tests the archive.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/test_util.h"

namespace {

struct Ran {
  int code = -1;
  std::string output;  // standard output and error
};

// Runs a shell command line (its words quoted by the caller).
Ran run(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return r;
}

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// The flags the build's sanitizers need in every program that loads their objects.
std::string sanitize_flags() {
  const std::string s = ZUL_SANITIZE;
  return s.empty() ? std::string() : "-fsanitize=" + s;
}

class Installed : public testing::Test {
 protected:
  TempDir prefix;
  TempDir work;
  std::string libdir = prefix.file(ZUL_INSTALL_LIBDIR);

  void SetUp() override {
    for (const char* component : {"library", "development"}) ASSERT_NO_FATAL_FAILURE(install(component));
    write_file(work.file("notes.txt"), "notes of a file\n");
  }

  void install(const std::string& component) {
    const Ran done = run(in_quotes(ZUL_CMAKE) + " --install " + in_quotes(ZUL_BUILD_DIR) +
                         " --component " + component + " --prefix " + in_quotes(prefix.path));
    ASSERT_EQ(done.code, 0) << done.output;
  }

  // Runs a consumer in the work directory, then `zul t` on what it wrote.
  void run_consumer(const std::string& program, const std::string& archive) {
    const Ran ran = run("cd " + in_quotes(work.path) + " && " + in_quotes(program) + " " + archive +
                        " notes.txt");
    EXPECT_EQ(ran.code, 0) << ran.output;
    EXPECT_NE(ran.output.find("HELLO.TXT"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("NOTES.TXT"), std::string::npos) << ran.output;
    RunResult t = run_zul(work.path, {"t", archive});
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    EXPECT_EQ(t.out, "File HELLO.TXT is okay\nFile NOTES.TXT is okay\nNo errors detected\n");
  }
};

TEST_F(Installed, HoldsTheLibraryTheHeaderAndTheirDescriptions) {
  for (const std::string& f :
       {std::string("include/zul/archive.h"), std::string("include/zul/zul.h"),
        std::string(ZUL_INSTALL_LIBDIR) + "/libzul.a",
        std::string(ZUL_INSTALL_LIBDIR) + "/libzul.so",
        std::string(ZUL_INSTALL_LIBDIR) + "/libzul.so." ZUL_SOVERSION,
        std::string(ZUL_INSTALL_LIBDIR) + "/libzul.so." ZUL_VERSION,
        std::string(ZUL_INSTALL_LIBDIR) + "/cmake/zul/zulConfig.cmake",
        std::string(ZUL_INSTALL_LIBDIR) + "/cmake/zul/zulConfigVersion.cmake",
        std::string(ZUL_INSTALL_LIBDIR) + "/pkgconfig/zul.pc"})
    EXPECT_TRUE(path_exists(prefix.file(f))) << f;
  // The components hold the library only: the program is the package's.
  EXPECT_FALSE(path_exists(prefix.file("bin/zul")));
  const Ran soname = run("readelf -d " + in_quotes(libdir + "/libzul.so") + " | grep SONAME");
  if (soname.code == 0) {
    EXPECT_NE(soname.output.find("[libzul.so." ZUL_SOVERSION "]"), std::string::npos);
  }
}

// What a program linked to libzul needs to run, and nothing that building one needs: the
// component "library" holds the shared library and its soname link, with the copyright and
// changelog of the Debian package it makes.
TEST(InstalledRuntime, HoldsTheSharedLibraryAlone) {
  TempDir prefix;
  const Ran install = run(in_quotes(ZUL_CMAKE) + " --install " + in_quotes(ZUL_BUILD_DIR) +
                          " --component library --prefix " + in_quotes(prefix.path));
  ASSERT_EQ(install.code, 0) << install.output;
  const Ran found = run("cd " + in_quotes(prefix.path) + " && find . ! -type d | sort");
  EXPECT_EQ(found.output, "./" ZUL_INSTALL_LIBDIR "/libzul.so." ZUL_SOVERSION "\n"
                          "./" ZUL_INSTALL_LIBDIR "/libzul.so." ZUL_VERSION "\n"
                          "./share/doc/libzul" ZUL_SOVERSION "/changelog.gz\n"
                          "./share/doc/libzul" ZUL_SOVERSION "/copyright\n");
}

TEST_F(Installed, BuildsWithFindPackage) {
  const std::string build = work.file("build");
  const std::string flags = sanitize_flags();
  const Ran configure =
      run(in_quotes(ZUL_CMAKE) + " -S " + in_quotes(ZUL_SOURCE_DIR "/tests/lib/consumer") + " -B " +
          in_quotes(build) + " -DCMAKE_PREFIX_PATH=" + in_quotes(prefix.path) +
          " -DCMAKE_CXX_COMPILER=" + in_quotes(ZUL_CXX) + " -DCMAKE_BUILD_TYPE=Release" +
          " -DCMAKE_CXX_FLAGS=" + in_quotes(flags) + " -DCMAKE_EXE_LINKER_FLAGS=" + in_quotes(flags));
  ASSERT_EQ(configure.code, 0) << configure.output;
  const Ran made = run(in_quotes(ZUL_CMAKE) + " --build " + in_quotes(build));
  ASSERT_EQ(made.code, 0) << made.output;
  run_consumer(build + "/consumer_shared", "shared.zul");
  run_consumer(build + "/consumer_static", "static.zul");
  // The shared one loads the installed library.
  const Ran ldd = run("ldd " + in_quotes(build + "/consumer_shared"));
  if (ldd.code == 0) {
    EXPECT_NE(ldd.output.find(libdir + "/libzul.so"), std::string::npos) << ldd.output;
  }
}

TEST_F(Installed, BuildsWithPkgConfig) {
  if (run("command -v pkg-config").code != 0) GTEST_SKIP() << "pkg-config is not installed";
  const std::string env = "PKG_CONFIG_PATH=" + in_quotes(libdir + "/pkgconfig") + " ";
  const Ran version = run(env + "pkg-config --modversion zul");
  ASSERT_EQ(version.code, 0) << version.output;
  EXPECT_EQ(version.output, ZUL_VERSION "\n");
  const Ran found = run(env + "pkg-config --variable=libdir zul");
  ASSERT_EQ(found.code, 0) << found.output;
  // The file knows its prefix from where it lies, whatever prefix the build was made for:
  // the program below finds the header and the library by it alone.
  const std::string program = work.file("consumer_pc");
  const Ran made = run(in_quotes(ZUL_CXX) + " -std=c++17 " + sanitize_flags() + " " +
                       in_quotes(ZUL_SOURCE_DIR "/tests/lib/consumer/consumer.cpp") + " -o " +
                       in_quotes(program) + " $(" + env + "pkg-config --cflags --libs zul)" +
                       " -Wl,-rpath,$(" + env + "pkg-config --variable=libdir zul)");
  ASSERT_EQ(made.code, 0) << made.output;
  run_consumer(program, "pc.zul");
}

// A C program (tests/lib/consumer/zulc.c), compiled as C11 with every warning an error,
// linked to the shared and to the static library: its archives are the zul program's, byte
// for byte, and what it extracts is what went in.
TEST_F(Installed, CProgramMakesWhatZulMakes) {
  if (run("command -v pkg-config").code != 0) GTEST_SKIP() << "pkg-config is not installed";
  const std::string env = "PKG_CONFIG_PATH=" + in_quotes(libdir + "/pkgconfig") + " ";
  const std::string source = in_quotes(ZUL_SOURCE_DIR "/tests/lib/consumer/zulc.c");
  const std::string cc = "cc -std=c11 -Wall -Wextra -pedantic -Werror " + sanitize_flags() + " ";
  const std::string shared = work.file("zulc"), fixed = work.file("zulc_static");
  Ran made = run(cc + source + " -o " + in_quotes(shared) + " $(" + env +
                 "pkg-config --cflags --libs zul) -Wl,-rpath," + in_quotes(libdir));
  ASSERT_EQ(made.code, 0) << made.output;
  // Static: libzul.a itself, and what pkg-config --static adds for it (its C++ runtime).
  made = run(cc + source + " -o " + in_quotes(fixed) + " $(" + env + "pkg-config --cflags zul) " +
             in_quotes(libdir + "/libzul.a") + " $(" + env +
             "pkg-config --static --libs zul | sed 's/-lzul//')");
  ASSERT_EQ(made.code, 0) << made.output;
  Bytes runs;
  for (int i = 0; i < 4000; ++i) runs.insert(runs.end(), static_cast<size_t>(i % 97 + 1), static_cast<uint8_t>(i % 5));
  write_file(work.file("runs.bin"), runs);
  write_file(work.file("readme.md"), read_file(ZUL_SOURCE_DIR "/README.md"));
  for (const std::string& program : {shared, fixed}) {
    SCOPED_TRACE(program);
    const std::string in_work = "cd " + in_quotes(work.path) + " && ";
    Ran ran = run(in_work + in_quotes(program) + " a mine.zul runs.bin readme.md notes.txt");
    ASSERT_EQ(ran.code, 0) << ran.output;
    ASSERT_EQ(run_zul(work.path, {"an", "theirs", "runs.bin", "readme.md", "notes.txt"}).exit_code, 0);
    EXPECT_EQ(read_file(work.file("mine.zul")), read_file(work.file("THEIRS.ZUL")));
    ran = run(in_work + in_quotes(program) + " l mine.zul");
    EXPECT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output.substr(0, 13), "NOTES.TXT    ") << ran.output;
    EXPECT_NE(ran.output.find("README.MD"), std::string::npos) << ran.output;
    TempDir out;
    ran = run("cd " + in_quotes(out.path) + " && " + in_quotes(program) + " x " +
              in_quotes(work.file("mine.zul")));
    EXPECT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(read_file(out.file("RUNS.BIN")), runs);
    EXPECT_EQ(read_file(out.file("README.MD")), read_file(work.file("readme.md")));
    EXPECT_EQ(list_dir(out.path).size(), 3u);
    ran = run(in_work + in_quotes(program) + " c mine.zul less.zul readme.md");
    EXPECT_EQ(ran.code, 0) << ran.output;
    ASSERT_EQ(run_zul(work.path, {"dn", "theirs", "readme.md"}).exit_code, 0);
    EXPECT_EQ(read_file(work.file("less.zul")), read_file(work.file("THEIRS.ZUL")));
    // Through pipes: read from standard input in order, written to standard output.
    ran = run(in_work + "cat mine.zul | " + in_quotes(program) + " c - - readme.md | cat > piped.zul");
    EXPECT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(read_file(work.file("piped.zul")), read_file(work.file("THEIRS.ZUL")));
    ran = run(in_work + "cat mine.zul | " + in_quotes(program) + " l -");
    EXPECT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, run(in_work + in_quotes(program) + " l mine.zul").output);
    ran = run(in_work + in_quotes(program) + " a - runs.bin readme.md notes.txt | cat > piped.zul");
    EXPECT_EQ(ran.code, 0) << ran.output;
    ASSERT_EQ(run_zul(work.path, {"an", "theirs", "runs.bin", "readme.md", "notes.txt"}).exit_code, 0);
    EXPECT_EQ(read_file(work.file("piped.zul")), read_file(work.file("THEIRS.ZUL")));
    ran = run(in_work + in_quotes(program) + " l notes.txt");
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.output.find("not an archive (not an archive: notes.txt)"), std::string::npos)
        << ran.output;
  }
}

// The Python module as cmake --install puts it under the prefix finds the library beside it.
TEST_F(Installed, PythonModuleLoadsTheInstalledLibrary) {
  if (std::string(ZUL_SANITIZE) != "")
    GTEST_SKIP() << "a library built with sanitizers does not load into Python";
  if (std::string(ZUL_PYTEST_PYTHON).empty()) GTEST_SKIP() << "pytest is not installed";
  const Ran install = run(in_quotes(ZUL_CMAKE) + " --install " + in_quotes(ZUL_BUILD_DIR) +
                          " --component python --prefix " + in_quotes(prefix.path));
  ASSERT_EQ(install.code, 0) << install.output;
  const std::string module_dir = prefix.file(ZUL_PYTHON_DIR);
  EXPECT_TRUE(path_exists(module_dir + "/zul/__init__.py"));
  const Ran tested = run("cd " + in_quotes(work.path) + " && env -u ZUL_LIBRARY PYTHONPATH=" +
                         in_quotes(module_dir) + " ZUL_BINARY=" + in_quotes(ZUL_BINARY) + " " +
                         in_quotes(ZUL_PYTEST_PYTHON) + " -m pytest -q -p no:cacheprovider" +
                         " --basetemp=" + in_quotes(work.file("pytest")) + " " +
                         in_quotes(ZUL_SOURCE_DIR "/python/tests"));
  EXPECT_EQ(tested.code, 0) << tested.output;
  const Ran where = run("cd / && PYTHONPATH=" + in_quotes(module_dir) + " " +
                        in_quotes(ZUL_PYTEST_PYTHON) + " -c 'import zul; print(zul._lib._name)'");
  EXPECT_NE(where.output.find("libzul.so." ZUL_SOVERSION), std::string::npos) << where.output;
  EXPECT_EQ(where.output.find(ZUL_BUILD_DIR), std::string::npos) << where.output;
}

}  // namespace
