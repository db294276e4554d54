// The Direct3D 9 layer of a build without EGL: there is never an interface.
#include "platform/d3d9/d3d9.h"

namespace kq::plat {

IDirect3D9* Direct3DCreate9(uint32_t, bool) { return nullptr; }
std::string D3D9AdapterDescription() { return {}; }
bool D3D9SoftwareGl() { return false; }
void SetD3D9FaultsForTest(const D3D9Faults&) {}
void LoseD3D9DevicesForTest() {}
void EndD3D9DeviceLossForTest() {}
void InjectD3D9DeviceStateForTest(HRESULT) {}
D3D9Stats D3D9StatsForTest() { return {}; }

}  // namespace kq::plat
