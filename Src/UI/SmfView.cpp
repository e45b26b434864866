/*
 * Shows one loaded model in an interface window through its own camera and light, and lets it spin
 * or be dragged round. SetModel loads the instance and derives the centre, camera distance and
 * model matrix from its bounding box; SetRotation rebuilds that matrix when the angle or centre
 * changes. Draw advances the animation and the turn, lends the camera and lights to the render
 * manager, renders the model with its attachments and takes the pointers back. ProcessInput feeds
 * mouse drags into the same angle that Draw turns.
 */
#include "UI/SmfView.h"

#include "Base/Log.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "UI/ControlSupport.h"
#include "UI/Controls.h"
#include "UI/Server.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr float VIEW_NEAR = 1.0f;
constexpr float VIEW_FAR = 2000.0f;
constexpr float VIEW_FOV = 0.5235988f;  // 30 degrees
constexpr float DISTANCE_MARGIN = 1.35f;
// Pixels of drag per radian of turn.
constexpr float DRAG_PIXELS_PER_RADIAN = 100.0f;
// The model's bump variants (the model file's load flag 0x10).
constexpr uint32_t VIEW_LOAD_FLAGS = MODEL_LOAD_BUMP;

// Exact equality of two vectors, word by word.
bool SameBits(const Vec3& a, const Vec3& b)
{
    // 0.0 and -0.0 count as different here, which merely costs PlaceCamera an extra update.
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

uint32_t PackChannel(float value)
{
    // The fraction is cut off, so 1.0 gives 255 and 0.5 gives 127. The mask keeps a negative value
    // from spilling into the other channels of the packed colour.
    return static_cast<uint32_t>(static_cast<int32_t>(value * 255.0f)) & 0xFFu;
}

// The projection of the whole view rectangle (x, y, width, height in
// pixels) narrowed to the part of it the clip keeps: drawn into the clip's
// viewport, the model stands where it would stand in the whole rectangle.
Matrix ProjectionWithin(const Matrix& projection, int32_t x, int32_t y, int32_t width, int32_t height,
                        const ViewportClip& clip)
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float cw = static_cast<float>(clip.right - clip.left), ch = static_cast<float>(clip.bottom - clip.top);
    Matrix narrow = MATRIX_IDENTITY;
    // Scale is view size over clip size. For a view at x = -100, 200 wide, and a clip from 0 to
    // 100, m[0] is 2 and m[12] is (-200 + 200) / 100 - 1 = -1, so the view's middle, at pixel 0,
    // lands on the clip's left edge. The clip must not be empty, as its size is the divisor.
    narrow.m[0] = w / cw;
    narrow.m[5] = h / ch;
    narrow.m[12] = (2.0f * static_cast<float>(x - clip.left) + w) / cw - 1.0f;
    // Reversed against m[12] because pixel rows grow downwards and clip-space y grows upwards.
    // When clip and view coincide, both offsets are 0 and the projection stays as it was.
    narrow.m[13] = 1.0f - (2.0f * static_cast<float>(y - clip.top) + h) / ch;
    Matrix out;
    // Applied after the projection, so the offsets are scaled by w and come out of the perspective
    // divide as fixed screen shifts.
    projection.Multiply(out, narrow);
    return out;
}

}  // namespace

SmfView::SmfView()
{
    m_ModelMatrix.SetIdentity();
    ResetLights();
}

SmfView::~SmfView()
{
    DeleteModel();
}

int SmfView::GetClassId()
{
    return UI_CLASS_SMFVIEW;
}

Window* SmfView::Clone()
{
    auto* copy = new SmfView();
    CopyTo(this, copy);
    // The light list holds pointers into its own view's m_Lights, so the copy has to build its own
    // list instead of sharing this one's.
    copy->ResetLights();
    // Has to follow CopyTo, since the aspect ratio is taken from the size the copy has by then.
    copy->ResetCamera();
    copy->m_ModelMatrix.SetIdentity();
    return copy;
}

void SmfView::DeleteModel()
{
    // Attachments hold node indices of this model, so they must go together with it.
    m_pModel.reset();
    // The attached instances are the caller's.
    m_Attachments.Clear();
}

// ---------------------------------------------------------------------------
// Light and camera

void SmfView::ResetLights()
{
    SmfViewLights& l = m_Lights;
    l.list = LightList();
    // The list refers to members of the same struct. Copying or moving m_Lights without running
    // this again would leave the list pointing at the old place.
    l.list.lights[0] = &l.light;
    l.list.count = 1;
    l.list.colors = l.colour;
    l.list.extra = l.zero;
    l.light.kind = LIGHT_DIRECTIONAL;
    SetLightColor(1.0f, 1.0f, 1.0f);
    SetLightColor2(0.5f, 0.5f, 0.5f);
    l.light.vector[0] = 0.0f;
    l.light.vector[1] = 0.5f;
    l.light.vector[2] = -1.0f;
    SetAmbientColor(0.0f, 0.0f, 0.0f);
    std::memset(l.zero, 0, sizeof(l.zero));
}

void SmfView::SetLightDirection(const Vec3& direction)
{
    Vec3 d = direction;
    d.Normalize();
    m_Lights.light.vector[0] = d.x;
    m_Lights.light.vector[1] = d.y;
    m_Lights.light.vector[2] = d.z;
}

void SmfView::SetLightColor(float r, float g, float b)
{
    // The colour is kept twice, in the light itself and in the row that list.colors points to;
    // both must change together.
    m_Lights.light.color[0] = m_Lights.colour[0] = r;
    m_Lights.light.color[1] = m_Lights.colour[1] = g;
    m_Lights.light.color[2] = m_Lights.colour[2] = b;
    m_Lights.colour[3] = 1.0f;
}

void SmfView::SetLightColor2(float r, float g, float b)
{
    m_Lights.colour2[0] = r;
    m_Lights.colour2[1] = g;
    m_Lights.colour2[2] = b;
    m_Lights.colour2[3] = 1.0f;
}

void SmfView::SetAmbientColor(float r, float g, float b)
{
    // Takes effect at the next Draw, which copies these values into the manager.
    m_Lights.ambient[0] = r;
    m_Lights.ambient[1] = g;
    m_Lights.ambient[2] = b;
}

void SmfView::ResetCamera()
{
    m_Camera.m_fNear = VIEW_NEAR;
    m_Camera.m_fFar = VIEW_FAR;
    m_Camera.m_fFov = VIEW_FOV;
    // The camera aims at its target.
    m_Camera.m_iAxisMode = 0;
    m_Camera.SetTarget(Vec3{0.0f, 0.0f, 0.0f});
    // The aspect is height over width, 0.75 for a 400 by 300 window. A window without width keeps
    // the previous aspect, avoiding a division by zero.
    if (GetWidth() != 0)
        m_Camera.m_fAspect = static_cast<float>(GetHeight()) / static_cast<float>(GetWidth());
    m_Camera.m_bProjectionDirty = 1;
    m_Camera.m_bViewDirty = 1;
}

void SmfView::PlaceCamera(const Vec3& position)
{
    // An unchanged position leaves the view matrix alone and does not mark it for rebuilding in
    // Draw.
    if (SameBits(m_Camera.m_vPosition, position))
        return;
    m_Camera.m_vPosition = position;
    if (m_Camera.m_iAxisMode == 0)
        m_Camera.AimAtTarget();
    m_Camera.m_bViewDirty = 1;
}

void SmfView::UpdateModelCentre()
{
    // Reads the model without a check, so m_pModel must be set before the call.
    const BoundingBox& box = m_pModel->GetLoadedModel()->m_Box;
    m_Centre = Vec3{(box.min.x + box.max.x) / 2.0f, (box.min.y + box.max.y) / 2.0f, (box.min.z + box.max.z) / 2.0f};
}

void SmfView::UpdateCameraDistance()
{
    if (!m_pModel)
        return;
    const BoundingBox& box = m_pModel->GetLoadedModel()->m_Box;
    const Vec3 half{(box.max.x - box.min.x) / 2.0f, (box.max.y - box.min.y) / 2.0f, (box.max.z - box.min.z) / 2.0f};
    // Half the box diagonal times the zoom and the margin. Half extents of 1, 2 and 2 give 3 * 2.5
    // * 1.35 = 10.125 at the default zoom. A larger m_fZoom therefore means a camera further away.
    m_fCameraDistance = half.Length() * m_fZoom * DISTANCE_MARGIN;
}

// ---------------------------------------------------------------------------
// The model

void SmfView::SetModel(const char* name, int32_t skin)
{
    // The old model goes first, so a missing name or a failed load leaves the view empty, without
    // attachments.
    DeleteModel();
    if (!name || !*name)
        return;
    auto loaded = std::make_unique<ModelInstance>();
    if (!loaded->Load(name, VIEW_LOAD_FLAGS)) {
        LogMessage("WARNING: Failed to load model <%s>", name);
        return;
    }
    m_pModel = std::move(loaded);
    ModelInstance* model = m_pModel.get();
    model->RefreshSkins();
    const int32_t last = model->GetLoadedModel()->GetSkinCount() - 1;
    // A skin index past the end falls back to the last one: 5 on a model with three skins selects
    // 2.
    model->SetSkin(skin < last ? skin : last, SKIN_APPLY_TEXTURES);
    UpdateCameraDistance();
    // Must come before SetRotation, which builds the model matrix from m_Centre.
    UpdateModelCentre();
    SetRotation(m_fAngle);
    PlaceCamera(Vec3{0.0f, 0.0f, -m_fCameraDistance});
    m_Camera.SetTarget(m_Target);
}

void SmfView::SetZoom(float zoom)
{
    m_fZoom = zoom;
    UpdateCameraDistance();
    PlaceCamera(Vec3{0.0f, 0.0f, m_fCameraDistance});
}

void SmfView::SetRotation(float angle)
{
    // Stored even without a model, so that SetModel can apply it to the next one.
    m_fAngle = angle;
    if (!m_pModel)
        return;
    Matrix turn;
    turn.SetRotationY(angle);
    Matrix move;
    move.SetTranslation(Vec3{-m_Centre.x, -m_Centre.y, -m_Centre.z});
    // The centre is moved to the origin before the turn, so the model spins about its own middle
    // and not about the origin of its file.
    Matrix::MultiplyAffine(m_ModelMatrix, move, turn);
    m_pModel->UpdateNodeMatrices(m_ModelMatrix);
}

void SmfView::SetCentre(const Vec3& centre)
{
    // Lasts until the next successful SetModel, which sets the centre from the bounding box again.
    m_Centre = centre;
    SetRotation(m_fAngle);
}

void SmfView::SetAnimationController(AnimationController* controller, float speed)
{
    m_pController = controller;
    m_fAnimationSpeed = speed;
}

void SmfView::AttachModel(ModelInstance* instance, const char* nodeName)
{
    if (!m_pModel || !instance)
        return;
    // An unknown node name is ignored without a message, and nothing is attached.
    const int32_t node = m_pModel->GetLoadedModel()->FindNode(nodeName);
    if (node < 0)
        return;
    m_pModel->EnableNode(node, true);
    // Draw uses the instance through this pointer each time, so the caller must detach it before
    // destroying it.
    m_Attachments.Add(Attachment{instance, node});
}

void SmfView::DetachModel(ModelInstance* instance)
{
    for (int32_t i = 0; i < m_Attachments.Count(); ++i) {
        if (m_Attachments[i].instance != instance)
            continue;
        if (m_pModel)
            m_pModel->EnableNode(m_Attachments[i].node, false);
        m_Attachments.RemoveAt(i);
        // Removes one entry per call; leaving at once also means the loop does not go on over the
        // shifted indices.
        return;
    }
}

// ---------------------------------------------------------------------------
// Drawing and input

void SmfView::Draw(Server* s)
{
    if (GetSkin())
        GetSkin()->Draw(s, this);
    else if (GetDrawSprite())
        s->DrawSpriteStretchedColor(GetDrawSprite(), RectOf(this), GetWindowColor());
    // Returns before EndDraw, so the EndDraw and BeginDraw calls stay paired.
    if (!m_pModel)
        return;
    RenderServer* renderServer = s->GetRenderer();
    RenderManager* manager = renderServer ? renderServer->GetRenderManager() : nullptr;
    s->EndDraw();

    if (m_pController) {
        m_pController->Update(m_fAnimationSpeed * s->GetFrameTime());
        // The pose is cleared before the controller writes the new one, and AnimateNodes then
        // works from that result.
        m_pModel->ResetAnimation();
        m_pController->ApplyToSkeleton();
        m_pModel->AnimateNodes();
    }
    // SetRotation already refreshes the node matrices; the other branch does it when the
    // controller has moved the nodes but the model is not turning.
    if (std::fabs(turnSpeed) > 0.0001f)
        SetRotation(m_fAngle + turnSpeed * s->GetFrameTime());
    else if (m_pController)
        m_pModel->UpdateNodeMatrices(m_ModelMatrix);

    const int32_t viewX = GetAbsX() + insetLeft;
    const int32_t viewY = GetAbsY() + insetTop;
    // Signed arithmetic lets insets wider than the window give a negative size, which the tests
    // below reject.
    const int32_t viewWidth = static_cast<int32_t>(GetWidth()) - insetLeft - insetRight;
    const int32_t viewHeight = static_cast<int32_t>(GetHeight()) - insetTop - insetBottom;
    if (manager && viewWidth > 0 && viewHeight > 0)
        s->ClearDepthOnce();
    // The part of the view on the screen (and in the viewport the interface
    // draws in): a view partly outside it draws only that part.
    ViewportClip clip;
    if (manager && viewWidth > 0 && viewHeight > 0 &&
        clip.Begin(s, viewX, viewY, viewX + viewWidth, viewY + viewHeight)) {
        if (IDirect3DDevice9* device = renderServer->GetDevice()) {
            device->SetRenderState(D3DRS_ZENABLE, TRUE);
            device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        }

        manager->Reset();
        if (m_Camera.m_bProjectionDirty)
            m_Camera.UpdateProjection();
        if (m_Camera.m_bViewDirty)
            m_Camera.Update();
        const Matrix projection = ProjectionWithin(m_Camera.m_Projection, viewX, viewY, viewWidth, viewHeight, clip);
        // The manager points at this view's camera and lights only while it
        // draws it.
        const Vec3* eye = manager->eyePosition;
        manager->SetTransforms(&m_Camera.m_View, &projection, nullptr);
        manager->eyePosition = &m_Camera.m_vPosition;
        manager->lights = &m_Lights.list;
        const float* a = m_Lights.ambient;
        manager->ambient[0] = a[0];
        manager->ambient[1] = a[1];
        manager->ambient[2] = a[2];
        manager->ambient[3] = 1.0f;
        // Alpha is fixed at 255. An ambient colour of 0.5, 0, 1 packs to 0xFF7F00FF.
        manager->ambientPacked = 0xFF000000u | (PackChannel(a[0]) << 16) | (PackChannel(a[1]) << 8) | PackChannel(a[2]);

        // The effects' passes for the view's directional lights: without
        // this condition the models take their unlit passes and the light
        // block shows nothing.
        RenderParams params;
        params.condition = static_cast<uint32_t>(m_Lights.list.count) << CONDITION_DIRECTIONAL_LIGHTS_SHIFT;
        manager->AddMeshPart(m_pModel.get(), &params, nullptr, 0);
        for (const Attachment& attachment : m_Attachments) {
            // Uses the shown model's world matrices, so this must follow the animation and turn
            // above, or the attachment would trail by a frame.
            attachment.instance->UpdateNodeMatrices(m_pModel->GetWorldMatrices()[attachment.node]);
            manager->AddMeshPart(attachment.instance, &params, nullptr, 0);
        }
        manager->SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_SUBMISSION);
        // Rendering happens here, while params and the local projection still exist; the
        // transforms are cleared afterwards because they were given the address of that local.
        manager->Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
        manager->lights = nullptr;
        manager->eyePosition = eye;
        manager->SetTransforms(nullptr, nullptr, nullptr);
        clip.End();
    }
    s->BeginDraw();
}

void SmfView::ProcessInput(InputEvent& e, Server* s)
{
    // The children of the view take no input.
    if (!mouseTurn)
        return;
    // A drag starts only when this view is the window found under the cursor, so a window covering
    // it keeps the click.
    if ((e.buttons & INPUT_LEFT_PRESSED) && Contains(e.x, e.y) && s->FindWindowAtCursor(true) == this) {
        m_bTurning = true;
        m_iLastX = e.x;
        m_iLastY = e.y;
    }
    // Tested before the turn, so the releasing event itself does not move the model. Letting go
    // outside the view ends the drag too.
    if (e.buttons & INPUT_LEFT_RELEASED)
        m_bTurning = false;
    // Outside the view the drag pauses but stays active; on return the whole distance since the
    // last position inside is applied at once. Moving 50 pixels to the left adds 0.5 radians.
    if (m_bTurning && Contains(e.x, e.y)) {
        // In floating point: a drag of a few pixels turns a little.
        SetRotation(m_fAngle + static_cast<float>(m_iLastX - e.x) / DRAG_PIXELS_PER_RADIAN);
        m_iLastX = e.x;
        m_iLastY = e.y;
    }
}

}  // namespace Vask
