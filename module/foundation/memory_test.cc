// Tests of the library allocator's two phases, the object root and the
// exception classes.
#include "foundation/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "foundation/exception.h"
#include "foundation/object.h"

namespace {

// Counting fakes of the host's functions.
struct FakeHost {
  static inline int allocations = 0;
  static inline std::vector<void*> released;
  static inline bool fail = false;
  // Addresses exactly as malloc returned them, that is, the start of the header. Tests compare
  // them with released to show that Release takes the header off again.
  static inline std::vector<void*> handedOut;
  static inline std::vector<VOKWord> sizes;

  static void* VOKAPI Allocate(VOKWord n) {
    // Counted before the failure check, so a refused request still shows up in allocations and
    // sizes, but not in handedOut.
    ++allocations;
    sizes.push_back(n);
    if (fail) return nullptr;
    void* block = std::malloc(n);
    handedOut.push_back(block);
    return block;
  }
  static void VOKAPI Deallocate(void* block) {
    released.push_back(block);
    std::free(block);
  }
};

class AllocatorTest : public testing::Test {
 protected:
  // The fake's state is static and outlives each test, so the counters have to start from zero
  // here.
  void SetUp() override {
    FakeHost::allocations = 0;
    FakeHost::released.clear();
    FakeHost::handedOut.clear();
    FakeHost::sizes.clear();
    FakeHost::fail = false;
  }
  // The published functions are process-wide. Left in place, they would give the next test host
  // blocks where it expects the heap phase.
  void TearDown() override { SetHostAllocator(nullptr, nullptr); }
  static void Initialise() { SetHostAllocator(&FakeHost::Allocate, &FakeHost::Deallocate); }
};

// Reads the byte in front of the caller's address, so block must be a live, non-null pointer from
// Allocate.
std::uint8_t Marker(void* block) { return static_cast<std::uint8_t*>(block)[-1]; }

TEST_F(AllocatorTest, BlockFromBeforeInitialiseGoesBackToProcessHeap) {
  void* early = Allocate(10);
  EXPECT_EQ(Marker(early), kVOKHeapBlockMarker);
  Initialise();
  // Release follows the marker in the block, not the functions published now, so this block goes
  // to free although a host is known.
  Release(early);
  EXPECT_EQ(FakeHost::allocations, 0);
  EXPECT_TRUE(FakeHost::released.empty());
}

TEST_F(AllocatorTest, HostBlockGoesBackToHostWithItsTrueStart) {
  Initialise();
  void* block = Allocate(24);
  ASSERT_EQ(FakeHost::handedOut.size(), 1u);
  EXPECT_EQ(Marker(block), kVOKHostBlockMarker);
  // The host must get back the address it handed out, not the caller's, which lies one header
  // further on.
  EXPECT_EQ(static_cast<std::uint8_t*>(block) - kVOKBlockHeaderSize,
            static_cast<std::uint8_t*>(FakeHost::handedOut[0]));
  Release(block);
  ASSERT_EQ(FakeHost::released.size(), 1u);
  EXPECT_EQ(FakeHost::released[0], FakeHost::handedOut[0]);
}

// The header has one size in every unit of every build, whatever the
// compiler's largest alignment there.
TEST_F(AllocatorTest, EveryBlockHasASixteenByteHeader) {
  Initialise();
  for (std::size_t n : {0u, 1u, 24u}) {
    void* block = Allocate(n);
    // The literal 16 is deliberate: a changed kVOKBlockHeaderSize fails here. For n = 24 the host
    // is asked for 40 bytes.
    EXPECT_EQ(FakeHost::sizes.back(), n + 16) << n;
    EXPECT_EQ(static_cast<std::uint8_t*>(block) - 16,
              static_cast<std::uint8_t*>(FakeHost::handedOut.back()));
    Release(block);
  }
}

TEST_F(AllocatorTest, BlocksAreAlignedForAnyType) {
  for (std::size_t n : {0u, 1u, 3u, 17u}) {
    void* heap = Allocate(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap) % alignof(std::max_align_t), 0u) << n;
    Release(heap);
  }
  Initialise();
  void* host = Allocate(5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host) % alignof(std::max_align_t), 0u);
  Release(host);
}

// A host that cannot take blocks back is not asked for any: with one function missing, Allocate
// stays on the process heap.
TEST_F(AllocatorTest, HostNeedsBothFunctions) {
  SetHostAllocator(&FakeHost::Allocate, nullptr);
  void* block = Allocate(8);
  EXPECT_EQ(Marker(block), kVOKHeapBlockMarker);
  Release(block);
  EXPECT_EQ(FakeHost::allocations, 0);
}

TEST_F(AllocatorTest, NullReleaseAndZeroSizeAreFine) {
  Release(nullptr);
  Initialise();
  // Even a request for 0 bytes reserves the header, so the host is asked for 16 bytes and the
  // result is a real block that must be released.
  void* block = Allocate(0);
  ASSERT_NE(block, nullptr);
  Release(block);
  EXPECT_EQ(FakeHost::released.size(), 1u);
}

TEST_F(AllocatorTest, FailureThrowsMemoryAllocationFailure) {
  Initialise();
  FakeHost::fail = true;
  EXPECT_THROW(Allocate(8), VOKObject::MemoryAllocationFailure);
  SetHostAllocator(nullptr, nullptr);
  // Adding the header to the largest size would wrap round to 15, so Allocate has to refuse before
  // it adds.
  EXPECT_THROW(Allocate(static_cast<std::size_t>(-1)), VOKObject::MemoryAllocationFailure);
}

// A derived object and its exceptions live in library blocks.
struct Probe : VOKObject {
  int value = 7;
};

TEST_F(AllocatorTest, ObjectsAndExceptionsUseTheAllocator) {
  Initialise();
  std::unique_ptr<Probe> probe(new Probe);
  EXPECT_EQ(FakeHost::allocations, 1);
  const VOKObject::MemoryAllocationFailure failure;
  std::unique_ptr<VOKException> clone(failure.Clone());
  // Only the probe and the clone take blocks; failure lives on the stack.
  EXPECT_EQ(FakeHost::allocations, 2);
  // Clone is not overridden by MemoryAllocationFailure, so the copy loses the derived type.
  EXPECT_EQ(typeid(*clone), typeid(VOKException));
  EXPECT_STREQ(clone->Message(), "");
  EXPECT_STREQ(failure.Message(), "");
  probe.reset();
  clone.reset();
  EXPECT_EQ(FakeHost::released.size(), 2u);
}

}  // namespace
