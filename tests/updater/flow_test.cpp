/*
 * Runs the updater against a local HTTP server, from manifest check through package download and
 * verification to the start of the installer. Commands and start_update_check begin the work, the
 * outcome comes back as page events, and a test waits for such an event before it reads the
 * updater state, the settings file or the simulated machine's process log. Where the check itself
 * is not the subject, a test seeds the offer in the state and runs the download on its own thread
 * instead. The fixture swaps process-wide hooks for the clock and the installation lookup and
 * takes them out again when it is destroyed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "core/settings.hpp"
#include "platform/sim/machine.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/updater_clock.hpp"
#include "updater/updater_fixture.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::ScriptedPage;
using test::TestApp;

// Equals the name that offer() builds for "2.2.0". The signature cases below sign other names
// against it and expect a refusal.
constexpr const char* kSetupName = "Vexlo_2.2.0_x64-setup.exe";

// No current or earlier installation anywhere.
InstallTargetSources no_installations() {
  // With nothing found by either source, the installer's command line carries no "/D=" part.
  return {[](RegistryHive, const std::string&, const std::string&) { return std::optional<std::string>(); },
          [] { return std::vector<std::string>(); }};
}

class UpdaterFlow : public ::testing::Test {
 protected:
  // The members, the application among them, are already built when this body runs, so the
  // settings here reach later checks and not the application's start. TEMP points to the same
  // folder that downloads() lists.
  UpdaterFlow() {
    env.set("TEMP", temp.path().string()).unset("VEXLO_PORTABLE_DIR").unset("PORTABLE_EXECUTABLE_DIR");
    set_updater_clock({nullptr, [](std::int64_t) {}});  // pauses return at once
    // Signatures made by `signer` verify against this key; a second TestSigner gives a well-formed
    // signature from a wrong one.
    set_update_public_key_for_tests(signer.public_key());
    set_install_target_sources(no_installations());
    app.add_window("main");
    {
      auto settings = app.state().settings.lock();
      settings->update_url = server.base();
      // Off by default so that the download stays a step of its own; the tests of the automatic
      // mode switch it on.
      settings->auto_install_update = false;
    }
  }
  ~UpdaterFlow() override {
    // The hooks and both flags are globals that outlive the fixture. Left as they are, they would
    // carry over into the next test of the same process.
    set_updater_clock({});
    set_install_target_sources({});
    g_update_download_running.store(false);
    g_update_install_in_progress.store(false);
  }

  // Serves a manifest offering `version` with a signed package.
  void offer(const std::string& version, const std::string& content, const std::string& signed_name,
             const std::string& digest = "") {
    // The file is served under the name the manifest gives, whatever `signed_name` says, so a
    // signature can name another file than the one downloaded. Without a `digest` the manifest
    // gets the hex SHA-512 of `content`. A second call replaces the manifest.
    std::string name = "Vexlo_" + version + "_x64-setup.exe";
    // The notes are a YAML block scalar that ends in a newline; the tests expect them in the event
    // as "修复", without it.
    last_manifest = "version: " + version + "\npath: " + name + "\nsha512: " +
                                   (digest.empty() ? test::sha512_hex(content) : digest) +
                                   "\nsignature: " + signer.field(content, signed_name) + "\nreleaseNotes: |\n  修复\n";
    server.text("/latest.yml", last_manifest);
    server.text("/" + name, content);
  }

  // The payload of the `index`-th event of that name, waiting up to 5 s.
  std::optional<fw::Json> event(const std::string& name, std::size_t index = 0) {
    for (int i = 0; i < 500; ++i) {
      std::size_t seen = 0;
      // `seen` grows only on a matching name, because && stops at a mismatch. For "update-error"
      // and index 1 the first match compares 0 with 1 and moves on, the second compares 1 with 1
      // and is returned. Counting starts at the first event of the test, not at the previous call.
      for (auto& [n, data] : page.events())
        if (n == name && seen++ == index) return fw::Json::parse(data);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // Lets a test that skips the check parse the same path, digest and signature that the server
  // offers.
  const std::string& server_manifest() const { return last_manifest; }
  // Does not wait, unlike event(): a count proves something only once a later event has arrived or
  // the queue was drained.
  std::size_t count(const std::string& name) {
    std::size_t n = 0;
    for (auto& [event_name, data] : page.events()) n += event_name == name;
    return n;
  }
  // Lists the direct entries of the folder, subfolders included, so an empty result means that no
  // package was left behind.
  std::vector<fs::path> downloads() {
    std::vector<fs::path> out;
    for (auto& entry : fs::directory_iterator(temp.path())) out.push_back(entry.path());
    return out;
  }
  // Runs a download as the check worker would, without installing afterwards.
  void download_offered(const std::string& content_path, const std::string& digest, const std::string& signature) {
    // The download runs on the calling thread, so state and folder can be read as soon as this
    // returns.
    g_update_download_running.store(true);
    download_update_package(app.handle(), server.base(), content_path, digest, signature, false);
    g_update_download_running.store(false);
  }
  // Puts the state where a check that found `version` would leave it. download_offered() is given
  // no version, so its callers set one here first.
  void set_offered(const std::string& version) {
    auto updater = app.state().updater_state.lock();
    updater->offered_version = version;
    updater->pending = PendingUpdate{version, std::nullopt, std::nullopt};
  }

  std::string last_manifest;
  // Members are built in this order and destroyed in reverse. `page` needs the handle of `app`, so
  // it has to stay below it.
  testing_support::ScopedEnv env;
  testing_support::TempFolder temp;
  test::LoopbackUpdateSource loopback;
  test::UpdateServer server;
  test::TestSigner signer;
  TestApp app;
  ScriptedPage page{app.handle(), "main", Answer::Success};
};

TEST_F(UpdaterFlow, ManualCheckWithNothingNewerRecordsTheCheckTime) {
  offer("2.1.0", "pkg", "Vexlo_2.1.0_x64-setup.exe");
  EXPECT_EQ(app.call("check_for_updates").second, nullptr);
  EXPECT_EQ(event("update-checking"), fw::Json::parse(R"({"manual":true})"));
  EXPECT_EQ(event("update-not-available"), fw::Json::parse(R"({"manual":true})"));
  // Read from the file and not from memory, which shows that the time was saved. Nothing waits
  // between the event and this line, so the check has to save before it announces its result.
  EXPECT_GT(load_settings(app.state().settings_path).last_update_check_at, 0);
}

TEST_F(UpdaterFlow, AServerFailingTwiceIsRetriedAndTheOfferIsRemembered) {
  int calls = 0;
  // There is no signature here and the check offers the version all the same; an empty signature
  // is refused by the download.
  std::string manifest = "version: 2.2.0\npath: a.exe\nsha512: d\n";
  server.route("/latest.yml", [&](const httplib::Request&, httplib::Response& res) {
    // Requests 1 and 2 get 503 and the third gets 200. Three is also where a check gives up, as
    // the test with a server that keeps failing shows.
    res.status = ++calls < 3 ? 503 : 200;
    res.set_content(manifest, "text/plain");
  });
  app.call("check_for_updates", {{"manual", false}});
  EXPECT_EQ(event("update-available"), fw::Json::parse(R"({"releaseDate":null,"releaseNotes":null,"version":"2.2.0"})"));
  EXPECT_EQ(server.hits("/latest.yml"), 3);
  EXPECT_EQ(app.state().updater_state.lock()->offered_version, "2.2.0");
}

TEST_F(UpdaterFlow, ASecondRequestDuringACheckOnlyMakesItManual) {
  // Holds the manifest response back, so the first check is certain to be running when the second
  // request comes. The shared future can be copied, which the stored handler needs.
  std::promise<void> release;
  auto released = release.get_future().share();
  server.route("/latest.yml", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.set_content("version: 2.1.0\npath: a.exe\nsha512: d\n", "text/plain");
  });
  start_update_check(app.handle(), false);
  app.call("check_for_updates");
  release.set_value();
  // The check began as a background one; its result says manual because the command joined it. One
  // "update-checking" and one request show that no second check was started.
  EXPECT_EQ(event("update-not-available"), fw::Json::parse(R"({"manual":true})"));
  EXPECT_EQ(count("update-checking"), 1u);
  EXPECT_EQ(server.hits("/latest.yml"), 1);
}

TEST_F(UpdaterFlow, FetchAndManifestFailuresBecomeFixedMessages) {
  server.text("/latest.yml", "x", 503);
  app.call("check_for_updates");
  EXPECT_EQ(event("update-error"), fw::Json::parse(R"({"manual":true,"message":"网络异常或服务器繁忙，请稍后重试"})"));
  EXPECT_EQ(server.hits("/latest.yml"), 3);

  // The filler follows a "#", so it is a YAML comment and the manifest would be well formed if
  // read whole. Its size alone makes it fail, with the same message as a network error.
  server.text("/latest.yml", "version: 2.2.0\npath: a.exe\nsha512: d\n#" + std::string(kManifestMaxBytes, 'x'));
  app.call("check_for_updates");
  // Indexes run on through the test: the failure by 503 was number 0, this one is number 1.
  EXPECT_EQ((*event("update-error", 1))["message"], "网络异常或服务器繁忙，请稍后重试") << "oversized manifest";

  // The version has two parts, and path and sha512 are absent. The fetch succeeds, so the message
  // is about the format and not the network.
  server.text("/latest.yml", "version: 2.2\n");
  app.call("check_for_updates");
  EXPECT_EQ((*event("update-error", 2))["message"], "更新信息格式异常，请检查更新服务器");

  app.state().settings.lock()->update_url = "http://example.com/";
  app.call("check_for_updates");
  EXPECT_EQ((*event("update-error", 3))["message"], "更新地址需使用 HTTPS");
}

TEST_F(UpdaterFlow, DownloadVerifiesAndThenInstallsWithTheRecordedCommandLine) {
  offer("2.2.0", "installer bytes", kSetupName);
  app.call("check_for_updates");
  ASSERT_TRUE(event("update-available"));
  EXPECT_EQ((*event("update-available"))["releaseNotes"], "修复");
  app.call("download_update");
  EXPECT_EQ(event("update-progress"), fw::Json::parse(R"({"percent":0,"total":0,"transferred":0})"));
  EXPECT_EQ(event("update-downloaded"), fw::Json::parse(R"({"auto":false})"));
  // The package is no program here: the start fails and the installation can be retried.
  auto error = event("update-error");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, fw::Json::parse(R"({"manual":true,"message":"启动安装失败，请手动重试","retryInstall":true})"));
  // Taken after the error event, by which time the failed start must have cleared install_running
  // again, or a retry would be blocked.
  auto updater = app.state().updater_state.snapshot();
  ASSERT_TRUE(updater.downloaded_path);
  EXPECT_TRUE(fs::exists(*updater.downloaded_path)) << "the package is kept";
  EXPECT_FALSE(updater.install_running);
  std::string started;
  {
    // The log holds the attempt although the start failed. The entry is picked by the package's
    // path, since the log is not the fixture's own, and its mutex is held while it is read.
    auto& log = sim::machine_log();
    std::lock_guard lock(log.mutex);
    for (auto& p : log.processes)
      if (p["exe"] == updater.downloaded_path->string()) started = p["command_line"];
  }
  EXPECT_EQ(started, "\"" + updater.downloaded_path->string() + "\" /S /VX_RESTART");

  // A second check while the package waits is refused with the offer to install.
  app.call("check_for_updates");
  // Index 1, because the failed start above was the first error.
  EXPECT_EQ((*event("update-error", 1))["retryInstall"], true);
}

TEST_F(UpdaterFlow, AStartedInstallerEndsTheProgramAndLeavesTheRecord) {
  // A real script instead of plain bytes, so that this time the start can succeed.
  std::string script = "#!/bin/sh\nexit 0\n";
  offer("2.2.0", script, kSetupName);
  set_offered("2.2.0");
  auto manifest = parse_latest_yml(server_manifest());
  ASSERT_TRUE(manifest);
  download_offered(manifest->path, manifest->sha512, manifest->signature);
  auto path = app.state().updater_state.lock()->downloaded_path;
  ASSERT_TRUE(path);
  // A start needs the execute permission, and it can be added only now because the download
  // creates the file.
  fs::permissions(*path, fs::perms::owner_exec, fs::perm_options::add);
  // An existing installation folder is handed to the installer last and unquoted.
  fs::path install_dir = temp.path() / "Program Files" / "Vexlo";
  fs::create_directories(install_dir);
  std::ofstream(install_dir / "Vexlo.exe") << "x";
  set_install_target_sources({[&](RegistryHive hive, const std::string& key, const std::string& value)
                                  -> std::optional<std::string> {
                                // Answers for one key of the current user and its unnamed value.
                                // The blanks and quotes around the folder are there to be
                                // stripped: the expected command line ends in the bare path.
                                if (hive == RegistryHive::CurrentUser && key == "Software\\Vexlo\\Vexlo" && value.empty())
                                  return "  \"" + install_dir.string() + "\"  ";
                                return std::nullopt;
                              },
                              [] { return std::vector<std::string>(); }});
  app.call("install_update");
  // Waiting for the exit comes first, so the flag and the record are read when the installation
  // has done its part.
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_TRUE(app.state().quitting.load());
  auto record = fw::Json::parse(testing_support::read_file_text(app.state().data_dir / "pending-update-install.json"));
  EXPECT_EQ(record["version"], "2.2.0");
  auto& log = sim::machine_log();
  std::lock_guard lock(log.mutex);
  ASSERT_FALSE(log.processes.empty());
  // The command line as the installer gets it: the folder after "/D=" as written, blanks and all.
  EXPECT_EQ(log.processes.back()["command_line"], "\"" + path->string() + "\" /S /VX_RESTART /D=" + install_dir.string());
}

TEST_F(UpdaterFlow, SilentAutomaticModeDownloadsAndInstallsOnItsOwn) {
  app.state().settings.lock()->auto_install_update = true;
  offer("2.2.0", "installer bytes", kSetupName);
  start_update_check(app.handle(), false);
  // `auto` appears because the setting is on; with it off, the exact JSON expected in the retry
  // test has no such field.
  EXPECT_EQ(event("update-available"),
            fw::Json::parse(R"({"auto":true,"releaseDate":null,"releaseNotes":"修复","version":"2.2.0"})"));
  EXPECT_EQ(event("update-downloaded"), fw::Json::parse(R"({"auto":true})"));
  // The installation follows by itself; the package is no program here, so its start fails.
  EXPECT_EQ((*event("update-error"))["message"], "启动安装失败，请手动重试");
}

TEST_F(UpdaterFlow, PortableBuildsNeverUpdateInPlace) {
  env.set("VEXLO_PORTABLE_DIR", temp.path().string());
  // Automatic installation is on, so a missing `auto` below can only come from the portable folder
  // variable.
  app.state().settings.lock()->auto_install_update = true;
  offer("2.2.0", "installer bytes", kSetupName);
  start_update_check(app.handle(), false);
  EXPECT_EQ((*event("update-available")).contains("auto"), false);
  app.call("download_update");
  app.call("install_update");
  // One refusal for each of the two commands. The zero hits on the package show that the download
  // was refused before any request for it.
  EXPECT_EQ((*event("update-error", 0))["message"], "便携版请前往官网下载新版本");
  EXPECT_EQ((*event("update-error", 1))["message"], "便携版请前往官网下载新版本");
  EXPECT_EQ(server.hits("/" + std::string(kSetupName)), 0);
}

TEST_F(UpdaterFlow, AVanishedPackageFailsReverificationAndIsForgotten) {
  offer("2.2.0", "installer bytes", kSetupName);
  set_offered("2.2.0");
  auto manifest = parse_latest_yml(server_manifest());
  download_offered(manifest->path, manifest->sha512, manifest->signature);
  auto path = app.state().updater_state.lock()->downloaded_path;
  ASSERT_TRUE(path);
  // The package was verified when it was downloaded; removing it now shows that the installation
  // reads the file again and does not rely on that earlier result.
  fs::remove(*path);
  app.call("install_update");
  std::string message = (*event("update-error"))["message"];
  EXPECT_TRUE(message.starts_with("读取更新包失败: ")) << message;
  // The path has to be cleared before the error is sent, as nothing waits in between. The next
  // command then finds no package and says so.
  EXPECT_FALSE(app.state().updater_state.lock()->downloaded_path);
  app.call("install_update");
  EXPECT_EQ((*event("update-error", 1))["message"], "尚未下载更新包");
}

TEST_F(UpdaterFlow, TheCompletedUpdateIsAnnouncedOnceToTheListeningPanel) {
  *app.state().pending_update_success.lock() = "2.1.0";
  ASSERT_TRUE(app.handle().get_window("main")->show());
  app.call("update_dialog_ready");
  EXPECT_EQ(event("update-success"), fw::Json::parse(R"({"version":"2.1.0"})"));
  app.call("update_dialog_ready");
  // Lets queued UI work finish, so that a second announcement would be counted below.
  app.drain();
  EXPECT_EQ(count("update-success"), 1u);
  EXPECT_TRUE(app.state().update_dialog_ready.load());
}

TEST_F(UpdaterFlow, DigestAndSignatureFailuresDeleteThePackage) {
  std::string content = "installer bytes";
  server.text(std::string("/") + kSetupName, content);
  set_offered("2.2.0");
  // Each case spoils one input and keeps the rest valid, so the message tells which check refused:
  // first the digest, then the signature, the version or kind in the signed name, and last a
  // signature that is absent or malformed.
  struct Case {
    std::string digest;
    std::string signature;
    std::string message;
  };
  test::TestSigner stranger;
  const Case cases[] = {
      {test::sha512_hex("other"), signer.field(content, kSetupName), "更新包校验失败，请稍后重试"},
      {"", signer.field(content, kSetupName), "更新包校验失败，请稍后重试"},
      {test::sha512_hex(content), stranger.field(content, kSetupName), "更新包签名校验失败，已阻止安装"},
      {test::sha512_hex(content), signer.field(content, kSetupName, false), "更新包签名校验失败，已阻止安装"},
      {test::sha512_hex(content), signer.field(content, "Vexlo_2.1.1_x64-setup.exe"),
       "更新包签名中的版本与更新清单不一致，已阻止安装"},
      {test::sha512_hex(content), signer.field(content, "Vexlo_2.2.0_x64.zip"),
       "更新包签名中的版本与更新清单不一致，已阻止安装"},
      {test::sha512_hex(content), "", "更新包缺少数字签名，已阻止安装；请确认更新地址指向官方发布源"},
      {test::sha512_hex(content), "bm90IGEgc2lnbmF0dXJl", "更新包签名格式无效"},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    download_offered(kSetupName, c.digest, c.signature);
    // Each case adds one error, so the index keeps pace with the loop.
    auto error = event("update-error", index++);
    ASSERT_TRUE(error) << c.message;
    EXPECT_EQ(*error, (fw::Json{{"manual", true}, {"message", c.message}}));
    // Also the starting point of the next case: a file left here would be taken for its package.
    EXPECT_TRUE(downloads().empty()) << c.message;
    EXPECT_FALSE(app.state().updater_state.lock()->downloaded_path);
  }
}

TEST_F(UpdaterFlow, DigestFormsAndSignedPathsThatPass) {
  std::string content = "installer bytes";
  server.text(std::string("/") + kSetupName, content);
  set_offered("2.2.0");
  // Each download gets its own file name.
  auto tick = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  // The counter is shared with the clock function, which stays installed until the fixture is
  // destroyed, after this body's locals are gone.
  set_updater_clock({[tick] { return ++*tick; }, [](std::int64_t) {}});
  unsigned char digest[64];
  crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // 64 bytes make 88 base64 characters, the last two of them "=".
  std::string b64 = base64_encode(std::span<const std::uint8_t>(digest, 64));
  std::string upper = test::sha512_hex(content);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first pair has a hex digest in capitals and a Windows path in other letter case, the
  // second a base64 digest and a path with forward slashes. Passing both means that letter case
  // and folders in the signed name do not count.
  const std::pair<std::string, std::string> cases[] = {
      {upper, "C:\\build\\out\\VEXLO_2.2.0_X64-SETUP.EXE"},
      {b64, "dist/Vexlo_2.2.0_x64-setup.exe"},
  };
  for (const auto& [sha, name] : cases) {
    app.state().updater_state.lock()->downloaded_path.reset();
    download_offered(kSetupName, sha, signer.field(content, name));
  }
  // Index 1 is the second success, so both cases passed.
  EXPECT_TRUE(event("update-downloaded", 1));
  EXPECT_EQ(count("update-error"), 0u);
  // Cutting 88 characters to 86 drops just the two "=".
  EXPECT_FALSE(sha512_matches(b64.substr(0, 86), digest)) << "base64 without its padding";
}

TEST_F(UpdaterFlow, SizeLimitAndHttpsRule) {
  set_offered("2.2.0");
  server.route("/big.exe", [](const httplib::Request&, httplib::Response& res) {
    // Announces one byte more than the limit and then sends nothing. The size message, not the one
    // for a broken transfer, shows that the announced length decides.
    res.set_content_provider(kPackageMaxBytes + 1, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  download_offered("big.exe", "d", "s");
  EXPECT_EQ((*event("update-error", 0))["message"], "更新包超过大小限制");
  EXPECT_TRUE(downloads().empty());

  // A full URL is taken as it stands and not joined to the server's address. The "d" and "s" are
  // placeholders: these downloads fail before digest or signature matter.
  download_offered("http://example.com/x.exe", "d", "s");
  EXPECT_EQ((*event("update-error", 1))["message"], "更新包地址必须使用 HTTPS");
  // Nothing is served under this name either, yet the message differs from that of missing.exe, so
  // the name is judged before the request.
  download_offered("Vexlo_2.2.0_Portable.exe", "d", "s");
  EXPECT_EQ((*event("update-error", 2))["message"], "更新源提供的是旧版安装包，已阻止安装；请先在设置中更新更新地址");
  download_offered("missing.exe", "d", "s");
  EXPECT_EQ((*event("update-error", 3))["message"], "下载更新失败，请稍后重试");

  // A connection that breaks off mid-body is a read failure and leaves no file.
  server.route("/cut.exe", [](const httplib::Request&, httplib::Response& res) {
    // Promises 100 bytes, sends 10 and breaks off.
    res.set_content_provider(100, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      return false;
    });
  });
  download_offered("cut.exe", "d", "s");
  std::string cut = (*event("update-error", 4))["message"];
  EXPECT_EQ(cut, "下载更新失败: 网络传输中断");
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(parse_content_length("+12"), 12u);
  // Signs alone, negative numbers, trailing letters and values too large for 64 bits count as 0,
  // the same as an empty header.
  for (const char* bad : {"", "+", "-1", "1x", "99999999999999999999999"}) EXPECT_EQ(parse_content_length(bad), 0u) << bad;
}

TEST_F(UpdaterFlow, DownloadCommandGuards) {
  app.call("download_update");
  EXPECT_EQ((*event("update-error"))["message"], "没有可下载的更新，请先检查更新");

  offer("2.2.0", "pkg", kSetupName);
  app.call("check_for_updates");
  ASSERT_TRUE(event("update-available"));
  // The check remembered 2.2.0, and the server now offers 2.3.0. The download command reads the
  // manifest anew and refuses, since the user agreed to another version.
  offer("2.3.0", "pkg", "Vexlo_2.3.0_x64-setup.exe");
  app.call("download_update");
  EXPECT_EQ((*event("update-error", 1))["message"], "更新版本已变化，请重新检查更新");
  EXPECT_EQ(count("update-downloaded"), 0u);
}

TEST_F(UpdaterFlow, SkippingAVersionSilencesOnlyBackgroundChecks) {
  EXPECT_EQ(app.call("skip_update_version", {{"version", "word"}}), (std::pair<bool, fw::Json>{false, "无效的版本号"}));
  // The blanks are trimmed before the version is stored, as the saved "2.2.0" shows.
  EXPECT_EQ(app.call("skip_update_version", {{"version", " 2.2.0 "}}).second, nullptr);
  EXPECT_EQ(load_settings(app.state().settings_path).skipped_update_version, "2.2.0");
  EXPECT_TRUE(event("settings-changed"));
  app.call("skip_update_version", {{"version", "2.2.0"}});
  EXPECT_EQ(count("settings-changed"), 1u) << "the same version again changes nothing";

  offer("2.2.0", "pkg", kSetupName);
  // Seeds a pending offer, so that its removal by the background check can be seen.
  set_offered("2.2.0");
  start_update_check(app.handle(), false);
  ASSERT_TRUE(event("update-checking"));
  // A skipped version ends the check without a result event, so the running flag is polled for up
  // to 5 s. The lock is a temporary of the condition and is released before the sleep, which lets
  // the worker finish.
  for (int i = 0; i < 500 && app.state().updater_state.lock()->check_running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(app.state().updater_state.lock()->pending) << "the skipped offer is dropped";
  EXPECT_EQ(count("update-available"), 0u);
  app.call("check_for_updates");
  EXPECT_TRUE(event("update-available")) << "a manual check still offers it";
}

TEST_F(UpdaterFlow, ScheduleTickPlansTheNextCheck) {
  std::int64_t now = 1'767'261'600'000;
  set_updater_clock({[&] { return now; }, [](std::int64_t) {}});
  {
    auto settings = app.state().settings.lock();
    settings->auto_update_check = false;
  }
  // A stale plan that the tick must reset to 0 while automatic checks are off.
  app.state().updater_state.lock()->next_check_at = 42;
  update_schedule_tick(app.handle());
  EXPECT_EQ(app.call("get_next_update_check_at").second, 0);
  {
    auto settings = app.state().settings.lock();
    settings->auto_update_check = true;
    settings->last_update_check_at = now - 60'000;
  }
  update_schedule_tick(app.handle());
  // The next check is due 1,800,000 ms (30 minutes) after the last one. That was 60,000 ms ago, so
  // the plan is now + 1,740,000.
  EXPECT_EQ(app.call("get_next_update_check_at").second, now - 60'000 + 1'800'000);
  EXPECT_EQ(count("update-checking"), 0u) << "not due yet";
  // Exactly one interval ago: a check is due when the time is reached, not only once it has
  // passed.
  app.state().settings.lock()->last_update_check_at = now - 1'800'000;
  // The signed name does not matter, because 2.1.0 is not newer and no package is downloaded.
  offer("2.1.0", "pkg", "x");
  update_schedule_tick(app.handle());
  EXPECT_EQ(event("update-checking"), fw::Json::parse(R"({"manual":false})"));
  EXPECT_EQ(event("update-not-available"), fw::Json::parse(R"({"manual":false})"));
}

}  // namespace
}  // namespace vexlo
