#pragma once
// The 3-D model view (class 10): one model drawn inside a window of the
// interface, centred on its bounding box and seen through a camera of its
// own whose distance follows the model's size, turning about the vertical
// axis at a set speed or by dragging with the mouse, optionally animated by
// the caller's controller, lit by a light of its own. Other model instances
// can ride on nodes of the shown model (a weapon in a hand).
//
// The light set and the camera get their view settings when the view is
// cloned from its template, which is how live windows are made.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "RenderSystem/WorldRenderServices.h"
#include "UI/Window.h"
#include "World/Camera.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AnimationController;
class ModelInstance;

// The light set the view hands to the render manager while it draws: one
// directional light of the first colour, the colour rows the manager reads,
// the second colour and the ambient colour.
struct SmfViewLights {
    LightList list;
    RenderLight light;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    float colour2[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

class SmfView : public Window {
public:
    SmfView();
    ~SmfView() override;

    int GetClassId() override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    Window* Clone() override;

    // Loads the model (or shows none without a name) with the skin of that
    // index (at most the last), centred and turned by the current angle, and
    // places the camera for its size.
    void SetModel(const char* name, int32_t skin);
    void SetZoom(float zoom);
    void SetRotation(float angle);
    void SetCentre(const Vec3& centre);
    // The caller's controller (not owned), advanced at speed times the frame
    // time while the view draws.
    void SetAnimationController(AnimationController* controller, float speed);
    // Another instance riding on the node of that name of the shown model;
    // the node is enabled while something is attached to it.
    void AttachModel(ModelInstance* instance, const char* nodeName);
    void DetachModel(ModelInstance* instance);
    void SetLightDirection(const Vec3& direction);
    void SetLightColor(float r, float g, float b);
    void SetLightColor2(float r, float g, float b);
    void SetAmbientColor(float r, float g, float b);

    void ResetLights();
    void ResetCamera();

    ModelInstance* GetModel() const { return m_pModel.get(); }
    const SmfViewLights& GetLights() const { return m_Lights; }
    Camera& GetCamera() { return m_Camera; }
    float GetAngle() const { return m_fAngle; }
    float GetCameraDistance() const { return m_fCameraDistance; }
    const Vec3& GetCentre() const { return m_Centre; }
    const Matrix& GetModelMatrix() const { return m_ModelMatrix; }
    int32_t GetAttachmentCount() const { return m_Attachments.Count(); }

    // Set by the owning screen.
    float turnSpeed = 1.0f;  // radians per second
    bool mouseTurn = false;
    int32_t insetLeft = 0;
    int32_t insetTop = 0;
    int32_t insetRight = 0;
    int32_t insetBottom = 0;

private:
    struct Attachment {
        ModelInstance* instance = nullptr;
        int32_t node = -1;
    };

    void UpdateModelCentre();
    void UpdateCameraDistance();
    void PlaceCamera(const Vec3& position);
    void DeleteModel();

    SmfViewLights m_Lights;
    Camera m_Camera;
    Vec3 m_Target = {0.0f, 0.0f, 0.0f};
    float m_fZoom = 2.5f;
    float m_fCameraDistance = 10.0f;
    Vec3 m_Centre = {0.0f, 0.0f, 0.0f};
    float m_fAngle = 0.0f;
    std::unique_ptr<ModelInstance> m_pModel;
    AnimationController* m_pController = nullptr;
    float m_fAnimationSpeed = 1.0f;
    Matrix m_ModelMatrix;
    int32_t m_iLastX = 0;
    int32_t m_iLastY = 0;
    bool m_bTurning = false;
    GrowArray<Attachment> m_Attachments{16};
};

}  // namespace Vask
