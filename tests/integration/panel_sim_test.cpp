// The station operated only through the simulated front panel DIR/sim/panel
// of a running varno-sim: push-buttons with bouncing contacts on the GPIO
// lines, the service keyboard, and the acknowledgements a script waits for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "tests/support/running_sim.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

TEST(PanelSim, ButtonsKeysAndAcknowledgements) {
  RunningSim sim;
  ASSERT_NE(sim.log().find("GPIO loop start"), std::string::npos);

  // A short press with bouncing contacts is one event, reported on release.
  EXPECT_EQ(sim.command("press 3"), "press 3 ok");
  EXPECT_TRUE(RunningSim::waitFor([&] { return sim.log().find("GPIO button 3 held 0") != std::string::npos; }));
  plat::sleepMs(200);
  EXPECT_EQ(countOf(sim.log(), "GPIO button 3 held"), 1u);

  // Held past the long-press time (0.5 s of real time): one held event, no short press after it.
  EXPECT_EQ(sim.command("hold 4 1200"), "hold 4 1200 ok");
  EXPECT_TRUE(RunningSim::waitFor([&] { return sim.log().find("GPIO button 4 held 8") != std::string::npos; }));
  plat::sleepMs(200);
  EXPECT_EQ(countOf(sim.log(), "GPIO button 4 held"), 1u);

  // Bad commands are answered, never acted on.
  for (const char* bad : {"press 7", "hold 2", "hold 2 0", "key F13", "jump 1"})
    EXPECT_NE(sim.command(bad).find(std::string(bad) + " error: "), std::string::npos) << bad;

  // The front-panel micro got the start-up requests and is polled.
  const std::string acks = sim.acks();
  EXPECT_NE(acks.find("micro C5 request"), std::string::npos);
  EXPECT_NE(acks.find("micro B5 request"), std::string::npos);

  // Service keys: F11 saves the setup, F12 stops the station in order.
  EXPECT_EQ(sim.command("key F11"), "key F11 ok");
  EXPECT_TRUE(RunningSim::waitFor([&] { return sim.log().find("INFO Save setup") != std::string::npos; }));
  EXPECT_EQ(sim.command("key F12"), "key F12 ok");
  EXPECT_EQ(sim.waitExit(), 0);
  EXPECT_NE(sim.log().find("Exited by KEY_F12"), std::string::npos);
  EXPECT_NE(sim.log().find("Communicator joined GPIO end"), std::string::npos);
  EXPECT_NE(readFile(sim.root() + "/sim/commands.log").find("/bin/stty sane"), std::string::npos);
}

// Waits until the simulated micro has received a command containing text,
// beyond the first `after` received; its position, or npos.
size_t waitForWire(const RunningSim& sim, const std::string& text, size_t after = 0) {
  size_t at = std::string::npos;
  RunningSim::waitFor([&] {
    at = readFile(sim.root() + "/sim/amp.log").find(text, after);
    return at != std::string::npos;
  });
  return at;
}

TEST(PanelSim, OperatingTheStationFromTheButtons) {
  RunningSim sim;
  // Bank: the main screen's first key moves to the next bank and saves the setup.
  // The supervisor's next tick then chooses the antenna from the new bank's
  // table ("CAMBIO FREQ" in the trace): the antenna key waits for that, or the
  // table's choice, made late on a loaded machine, would override the key's.
  const size_t evaluations = countOf(sim.log(), "CAMBIO FREQ");
  EXPECT_EQ(sim.command("press 1"), "press 1 ok");
  EXPECT_TRUE(RunningSim::waitFor(
      [&] { return readFile(sim.root() + "/opt/set/setup.txt").find("NumBanco: 2") != std::string::npos; }));
  EXPECT_TRUE(RunningSim::waitFor([&] { return countOf(sim.log(), "CAMBIO FREQ") > evaluations; }));
  // Antenna: the third key selects antenna 2 on the amplifier.
  EXPECT_EQ(sim.command("press 3"), "press 3 ok");
  EXPECT_NE(waitForWire(sim, "SA2;"), std::string::npos);
  // Tuner screen, manual tune: each step of L and C goes out as a tune word.
  sim.command("press 4");
  sim.command("press 6");
  const size_t manual = waitForWire(sim, "MT;");
  ASSERT_NE(manual, std::string::npos);
  sim.command("press 3");
  const size_t upL = waitForWire(sim, "MT1", manual);
  EXPECT_NE(upL, std::string::npos);
  sim.command("press 5");
  EXPECT_NE(waitForWire(sim, "MT1", upL + 1), std::string::npos);
  // Held "up L" repeats: many tune words while it is held.
  const size_t before = countOf(readFile(sim.root() + "/sim/amp.log"), "MT1");
  sim.command("hold 3 1500");
  plat::sleepMs(300);
  EXPECT_GE(countOf(readFile(sim.root() + "/sim/amp.log"), "MT1"), before + 8);
  // Back to the main screen through the save screen, then the status view and out of it.
  sim.command("press 1");
  sim.command("press 1");
  sim.command("hold 6 800");
  const std::string shot = sim.root() + "/status.png";
  EXPECT_EQ(sim.command("snap " + shot), "snap " + shot + " ok");
  EXPECT_TRUE(std::filesystem::exists(shot));
  sim.command("press 1");
  EXPECT_EQ(sim.command("key F12"), "key F12 ok");
  EXPECT_EQ(sim.waitExit(), 0);
}

}  // namespace
}  // namespace varno::test
