#pragma once
// The drivable vehicle of the vehicle tests and benchmarks on the test level.
#include "DrivenVehicle.h"
#include "TestLevel.h"

namespace PhysicsTest {

using TestVehicle = VehicleOn<TestLevel>;

}  // namespace PhysicsTest
