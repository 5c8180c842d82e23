// The simulated wire, with stand-in bridges that relay what they receive.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Network.h"
#include "testing/PlatformFixture.h"

namespace {

// Sends a frame arriving with hop count n > 0 on to every other port with n - 1.
class RelayBridge : public Sim::SimBridge {
public:
   static int depth;
   static int deepest;

   RelayBridge(const Sim::BridgeSpec& spec, const Sim::Topology& topo, Transmit tx)
       : ports_(topo.ports(spec.name)), tx_(std::move(tx)) {}

   void start() override {}
   void linkIs(unsigned, bool) override {}
   void priorityIs(U16, U16) override {}
   void frameIs(unsigned port, const Sim::Frame& frame) override {
      ++depth;
      deepest = std::max(deepest, depth);
      ++received_;
      arrivals.push_back(Kiv::now());
      if (frame[0] > 0) {
         for (unsigned p : ports_) {
            if (p != port) tx_(p, Sim::Frame{U8(frame[0] - 1)});
         }
      }
      --depth;
   }
   Sim::BridgeView view() const override { return {}; }
   U64 changes() const override { return received_; }

   std::vector<double> arrivals;

private:
   std::vector<unsigned> ports_;
   Transmit tx_;
   U64 received_ = 0;
};
int RelayBridge::depth = 0;
int RelayBridge::deepest = 0;

//   A.1 --- B.1
//   B.2 --- C.1
//   C.2 --- A.2
class NetworkTest : public Testing::PlatformFixture {
protected:
   std::unique_ptr<Sim::Network> ring(double linkDelay) {
      std::istringstream in("defaults link-delay " + std::to_string(linkDelay) + R"(
         bridge A address 00:00:00:00:00:01
         bridge B address 00:00:00:00:00:02
         bridge C address 00:00:00:00:00:03
         link A.1 B.1
         link B.2 C.1
         link C.2 A.2
      )");
      auto net = std::make_unique<Sim::Network>(
          Sim::parseTopology(in, "ring"),
          [this](const Sim::BridgeSpec& spec, const Sim::Topology& topo,
                 Sim::SimBridge::Transmit tx) {
             auto b = std::make_unique<RelayBridge>(spec, topo, std::move(tx));
             relays_[spec.name] = b.get();
             return b;
          },
          Sim::Version::rstp);
      net->start();
      RelayBridge::depth = RelayBridge::deepest = 0;
      return net;
   }

   std::map<std::string, RelayBridge*> relays_;
};

TEST_F(NetworkTest, FramesArriveOneLinkDelayLaterAndNeverInsideTheSender) {
   auto net = ring(0.25);
   double t0 = now();
   net->inject({"B", 1}, Sim::Frame{4});
   net->advance(10);
   // B at t0, C at +0.25, A at +0.5, B at +0.75, C at +1.0.
   EXPECT_EQ(relays_["B"]->arrivals, (std::vector<double>{t0, t0 + 0.75}));
   EXPECT_EQ(relays_["C"]->arrivals, (std::vector<double>{t0 + 0.25, t0 + 1.0}));
   EXPECT_EQ(relays_["A"]->arrivals, (std::vector<double>{t0 + 0.5}));
   EXPECT_EQ(RelayBridge::deepest, 1);
   EXPECT_EQ(net->framesDelivered(), 5u);
   EXPECT_EQ(net->framesSent({"B", 2}), 2u);
   EXPECT_EQ(*net->lastSent({"B", 2}), Sim::Frame{0});
   EXPECT_EQ(*net->lastSent({"C", 2}), Sim::Frame{2});
   EXPECT_EQ(net->lastChange(), 1.0);
}

TEST_F(NetworkTest, ALinkGoingDownDropsWhatIsOnIt) {
   auto net = ring(0.25);
   net->inject({"B", 1}, Sim::Frame{4});
   net->advance(0.1); // B's frame to C is on the wire
   net->linkIs({"C", 1}, false);
   net->advance(10);
   EXPECT_TRUE(relays_["C"]->arrivals.empty());
   EXPECT_EQ(net->framesDropped(), 1u);
   EXPECT_FALSE(net->topology().links[1].up);
}

TEST_F(NetworkTest, AFrameStormWithoutDelayIsStoppedAndReported) {
   auto net = ring(0);
   net->inject({"B", 1}, Sim::Frame{255});
   // Hop counts run out after 255 relays; a storm needs frames that never die, so
   // relay from two directions at once.
   for (int i = 0; i < 2000; ++i) net->inject({"A", 1}, Sim::Frame{255});
   auto results = net->run();
   ASSERT_FALSE(results.empty());
   EXPECT_EQ(results[0].loop.size(), 1u);
   EXPECT_EQ(results[0].loop[0].rfind("frame storm", 0), 0u) << results[0].loop[0];
}

} // namespace
