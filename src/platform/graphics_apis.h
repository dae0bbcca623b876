#pragma once
// Graphics APIs that only some systems have: Direct3D exists only on Windows
// and Metal only on Apple's systems. The back-end walk still tries them in
// its fixed order; their failure where the system lacks them is expected,
// not an error.
namespace platform {

enum class GraphicsApi { Direct3D11, Direct3D12, Metal };

bool systemHasGraphicsApi(GraphicsApi api);

}  // namespace platform
