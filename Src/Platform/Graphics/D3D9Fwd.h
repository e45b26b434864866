#pragma once
// Declarations of the Direct3D 9 types for headers that only name them:
// pointers and references to the interfaces and structures, and the
// enumerations as parameter and member types. Files that call the
// interfaces, read the structures' fields or use the constants include
// Platform/Graphics/D3D9.h.
#include "Platform/Os/WinTypes.h"

enum D3DFORMAT : DWORD;
enum D3DPOOL : DWORD;
enum D3DRESOURCETYPE : DWORD;
enum D3DMULTISAMPLE_TYPE : DWORD;
enum D3DDEVTYPE : DWORD;
enum D3DSWAPEFFECT : DWORD;
enum D3DBACKBUFFER_TYPE : DWORD;
enum D3DCUBEMAP_FACES : DWORD;
enum D3DRENDERSTATETYPE : DWORD;
enum D3DSAMPLERSTATETYPE : DWORD;
enum D3DTEXTURESTAGESTATETYPE : DWORD;
enum D3DZBUFFERTYPE : DWORD;
enum D3DFILLMODE : DWORD;
enum D3DSHADEMODE : DWORD;
enum D3DCULL : DWORD;
enum D3DFOGMODE : DWORD;
enum D3DBLEND : DWORD;
enum D3DBLENDOP : DWORD;
enum D3DCMPFUNC : DWORD;
enum D3DSTENCILOP : DWORD;
enum D3DMATERIALCOLORSOURCE : DWORD;
enum D3DTEXTUREOP : DWORD;
enum D3DTEXTURETRANSFORMFLAGS : DWORD;
enum D3DTEXTUREFILTERTYPE : DWORD;
enum D3DTEXTUREADDRESS : DWORD;
enum D3DTRANSFORMSTATETYPE : DWORD;
enum D3DPRIMITIVETYPE : DWORD;
enum D3DDECLTYPE : BYTE;
enum D3DDECLMETHOD : BYTE;
enum D3DDECLUSAGE : BYTE;

struct D3DADAPTER_IDENTIFIER9;
struct D3DBOX;
struct D3DCAPS9;
struct D3DCOLORVALUE;
struct D3DDISPLAYMODE;
struct D3DGAMMARAMP;
struct D3DINDEXBUFFER_DESC;
struct D3DLOCKED_BOX;
struct D3DLOCKED_RECT;
struct D3DMATERIAL9;
struct D3DMATRIX;
struct D3DPRESENT_PARAMETERS;
struct D3DPSHADERCAPS2_0;
struct D3DRECT;
struct D3DSURFACE_DESC;
struct D3DVERTEXBUFFER_DESC;
struct D3DVERTEXELEMENT9;
struct D3DVIEWPORT9;
struct D3DVOLUME_DESC;
struct D3DVSHADERCAPS2_0;

class IDirect3D9;
class IDirect3DDevice9;
class IDirect3DSurface9;
class IUnknown;
class IDirect3DResource9;
class IDirect3DBaseTexture9;
class IDirect3DTexture9;
class IDirect3DCubeTexture9;
class IDirect3DVolumeTexture9;
class IDirect3DVertexBuffer9;
class IDirect3DIndexBuffer9;
class IDirect3DVertexDeclaration9;
class IDirect3DVertexShader9;
class IDirect3DPixelShader9;
class IDirect3DStateBlock9;
