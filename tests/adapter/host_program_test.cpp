// Loads the built library at run time, as a host application does, finds
// the eight functions by their plain names and runs one session.
#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"

namespace {

using dmtevbus::testing::FakeLocator;
using dmtevbus::testing::FakeWebServer;
using dmtevbus::testing::LocatorAnswer;
using dmtevbus::testing::RecordedRequest;
using dmtevbus::testing::ScriptedReply;

using CreateFn = int32_t (*)(const char*);
using DeleteFn = int32_t (*)();
using GetFn = int32_t (*)(uint32_t, uint32_t, uint32_t*, uint8_t);
using SetFn = int32_t (*)(uint32_t, uint32_t, uint32_t, uint8_t);
using FirstFn = int32_t (*)(uint32_t);
using WriteFn = int32_t (*)(uint32_t, uint32_t, const int32_t*);
using SupportsFn = int32_t (*)(uint32_t, uint8_t*);

// Looks a function up by its plain name; a missing name is recorded as a non-fatal failure that
// names it, and a null pointer is returned cast to F.
template <typename F>
F find(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

TEST(HostProgram, LoadsTheLibraryAndRunsASession) {
  FakeLocator locator(2);
  FakeWebServer web(locator.address());
  // The locator answers a query for the "http" service with the fake web server's port, so the
  // library reaches the web server from the locator address alone.
  locator.answerService("http", LocatorAnswer{FakeLocator::portReply(web.port())});
  // A small target: remembers written values, takes firmware.
  std::map<std::string, std::string> values;
  // PUTs under the configuration path store their body by resource, and reads return it, or "0" if
  // nothing was written; any other GET, such as the firmware support, start and stop queries,
  // answers "true".
  web.setHandler([&values](const RecordedRequest& request) {
    ScriptedReply reply;
    const std::string config = "/kinoVectorTEV/v1/ConfigurationData/";
    if (request.target.rfind(config, 0) == 0) {
      if (request.method == "PUT") {
        values[request.target] = request.body;
      } else {
        reply.body = values.count(request.target) ? values[request.target] : "0";
      }
    } else if (request.method == "GET") {
      reply.body = "true";
    }
    return reply;
  });

  // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here; RTLD_LOCAL
  // keeps the symbols out of the global scope, so they are reached only through this handle.
  void* library = dlopen(DMTEVBUS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = find<CreateFn>(library, "dmTEVBusCreateInstance");
  auto destroy = find<DeleteFn>(library, "dmTEVBusDeleteInstance");
  auto get = find<GetFn>(library, "dmTEVBusGetConfigurationData");
  auto set = find<SetFn>(library, "dmTEVBusSetConfigurationData");
  auto start = find<FirstFn>(library, "dmTEVBusStartFirmwareDownload");
  auto write = find<WriteFn>(library, "dmTEVBusWriteFirmware");
  auto stop = find<FirstFn>(library, "dmTEVBusStopFirmwareDownload");
  auto supports = find<SupportsFn>(library, "dmTEVBusSupportsFirmwareDownload");
  // Each lookup failure was only recorded, so every missing name is reported; this stops before
  // any null pointer is called.
  ASSERT_FALSE(::testing::Test::HasFailure());

  ASSERT_EQ(create(locator.address().c_str()), 0);
  EXPECT_EQ(set(1, 2, 1234, 1), 0);
  uint32_t value = 0;
  EXPECT_EQ(get(1, 2, &value, 1), 0);
  EXPECT_EQ(value, 1234u);
  uint8_t supported = 0;
  EXPECT_EQ(supports(0, &supported), 0);
  EXPECT_EQ(supported, 1);
  const int32_t block[] = {1, -1, 0x7FFFFFFF};
  EXPECT_EQ(start(0), 0);
  EXPECT_EQ(write(0, 3, block), 0);
  EXPECT_EQ(stop(0), 0);
  EXPECT_EQ(destroy(), 0);
  EXPECT_EQ(get(1, 2, &value, 1), 43);
  EXPECT_EQ(dlclose(library), 0);
  // The fifth request is the write (set, get, supports and start come first), and its body gives
  // 0x7FFFFFFF in decimal as 2147483647.
  EXPECT_EQ(web.requests().at(4).body, "[1, -1, 2147483647]");
}

}  // namespace
