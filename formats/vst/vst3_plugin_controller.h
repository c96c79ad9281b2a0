/*
 * Declares one counted object that stands between the host, the processor half and the editor
 * views. Host calls name a parameter by ParamID, which parameterIndex turns into a row of
 * parameters; the plug-in object and the HostParameterMap sit behind that. Callbacks of the
 * plug-in object come in through the Adapter overrides, and messages of the processor through
 * connect and notify on the peer held by base. Views reach back through the public accessors, read
 * the plug-in object, quirks and scale there, and store the scale they settle on.
 */
#pragma once
// The VST 3 edit controller: owns the product's plug-in object and acts as its
// adapter, publishes the host parameter list and the special ids as
// parameter objects, converts values and texts, maps MIDI controllers, lists
// units, takes track information from the host, answers the gain-reduction
// query and adapts to a few hosts by name. Everything runs on the host's main
// thread; the asynchronous events of the plug-in object are pumped at the
// start of the entry points, as Linux gives the plug-in no message loop.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/vst/host_parameter_map.h"
#include "formats/vst/vst3_support.h"
#include "plugin/generic_plugin.h"
#include "sdk/vst3/vst3_vendor.h"

class Vst3PluginEditor;

// Several of these bases derive from FUnknown, so a plain conversion to FUnknown is ambiguous and
// callers have to pick one base first, as the view does with IEditController for addRef and
// release.
class Vst3PluginController final : public Steinberg::Vst::IEditController,
                                   public Steinberg::Vst::IEditController2,
                                   public Steinberg::Vst::IConnectionPoint,
                                   public Steinberg::Vst::IMidiMapping,
                                   public Steinberg::Vst::IUnitInfo,
                                   public Steinberg::Vst::ChannelContext::IInfoListener,
                                   public Presonus::IGainReductionInfo,
                                   public Presonus::IContextInfoHandler,
                                   public GenericPlugin::Adapter
{
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;
    using TBool = Steinberg::TBool;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;
    using TChar = Steinberg::Vst::TChar;

    // Number of special ids, 0x40000000 ... 0x40000088.
    static constexpr int specialCount = 0x89;

    Vst3PluginController();

    // --- FUnknown ---------------------------------------------------------------------------
    tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // --- IPluginBase ------------------------------------------------------------------------
    tresult initialize(Steinberg::FUnknown* context) override;
    tresult terminate() override;

    // --- IEditController ----------------------------------------------------------------------
    tresult setComponentState(Steinberg::IBStream* state) override;
    tresult setState(Steinberg::IBStream* state) override;
    tresult getState(Steinberg::IBStream* state) override;
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    // A String128 is a buffer of 128 UTF-16 units supplied by the host, terminator included, so
    // longer texts have to be cut.
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, Steinberg::Vst::String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* createView(Steinberg::FIDString name) override;

    // --- IEditController2 ---------------------------------------------------------------------
    tresult setKnobMode(int32) override { return Steinberg::kResultOk; }
    // kResultFalse tells the host that there is no help to show, whether it merely asks or wants
    // the page opened; the argument that tells the two apart is ignored.
    tresult openHelp(TBool) override { return Steinberg::kResultFalse; }
    tresult openAboutBox(TBool) override { return Steinberg::kResultFalse; }

    // --- IConnectionPoint -----------------------------------------------------------------------
    tresult connect(Steinberg::Vst::IConnectionPoint* other) override;
    // The peer is held by base, so dropping it there is the whole disconnection; nothing else in
    // this class changes.
    tresult disconnect(Steinberg::Vst::IConnectionPoint* other) override { return base.disconnectPeer(other); }
    tresult notify(Steinberg::Vst::IMessage* message) override;

    // --- IMidiMapping -------------------------------------------------------------------------
    tresult getMidiControllerAssignment(
        int32 busIndex, Steinberg::int16 channel, Steinberg::Vst::CtrlNumber number, ParamID& id) override;

    // --- IUnitInfo ------------------------------------------------------------------------------
    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    // With one list announced, the sole index a host may ask getProgramListInfo for is 0.
    int32 getProgramListCount() override { return 1; }
    tresult getProgramListInfo(int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override;
    tresult getProgramName(Steinberg::Vst::ProgramListID, int32, Steinberg::Vst::String128) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult getProgramInfo(Steinberg::Vst::ProgramListID, int32, Steinberg::CString, Steinberg::Vst::String128) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult hasProgramPitchNames(Steinberg::Vst::ProgramListID, int32) override { return Steinberg::kNotImplemented; }
    tresult getProgramPitchName(Steinberg::Vst::ProgramListID, int32, Steinberg::int16, Steinberg::Vst::String128) override
    {
        return Steinberg::kNotImplemented;
    }
    // Unit 0 is the root unit in VST 3. The selection stays there, and selectUnit below declines
    // to move it.
    Steinberg::Vst::UnitID getSelectedUnit() override { return 0; }
    tresult selectUnit(Steinberg::Vst::UnitID) override { return Steinberg::kNotImplemented; }
    tresult getUnitByBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, int32, int32,
        Steinberg::Vst::UnitID& unitId) override
    {
        // Each bus belongs to the root unit. The bus arguments are not checked, so an index out of
        // range gets the same answer.
        unitId = 0;
        return Steinberg::kResultOk;
    }
    tresult setUnitProgramData(int32, int32, Steinberg::IBStream*) override { return Steinberg::kNotImplemented; }

    // --- ChannelContext::IInfoListener ----------------------------------------------------------
    tresult setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // --- Vendor extensions ------------------------------------------------------------------------
    double getGainReductionValueInDb() override;
    void notifyContextInfoChange() override;

    // --- GenericPlugin::Adapter ---------------------------------------------------------------------
    void performEdit(std::int32_t index, float value) override;
    void controllerMappingChanged() override;
    void endEdit(std::int32_t index) override;
    void latencyChanged() override;
    void sendMidiMessage(const MidiRecord& message) override;
    void parameterChanged(std::int32_t index) override;
    void presetNameChanged(std::int32_t what) override;
    void exchangeRealTimeData(std::int32_t elapsedMs) override;
    void sendGenericData(std::int32_t id, std::intptr_t value) override;
    void beginEdit(std::int32_t index) override;
    // Adds no beginEdit or endEdit around the edit; a caller that needs the host to see a gesture
    // has to send both itself.
    void automateParameter(std::int32_t index, float value) override { performEdit(index, value); }

    // What tests reach beside the binary interface.
    GenericPlugin* pluginObject() const { return plugin.get(); }
    // Borrowed, and null while no map is held.
    HostParameterMap* parameterMap() const { return map.get(); }
    // Nonzero makes the view's onSize refuse one early size that arrives before the state.
    std::int32_t hostQuirks() const { return quirks; }
    // Lets the view tell a size sent ahead of the project's state from one sent after it.
    bool stateReceived() const { return stateSet; }
    // Zero means that no scale is known yet; the view then falls back to the default scale of the
    // window system.
    float contentScale() const { return editorScale; }
    // The view calls this from updateSize while its editor is open, and from storeContentScale
    // when the host sets a factor.
    void setContentScale(float scale) { editorScale = scale; }
    std::int32_t contextSource() const { return trackSource; }
    // No reference is added for the caller, so a pointer kept beyond the current call needs an
    // addRef of its own.
    Steinberg::Vst::IComponentHandler* componentHandler() const { return handler; }
    // A view of this controller is going.
    void removeView(Vst3PluginEditor* view);

private:
    struct ParameterObject
    {
        Steinberg::Vst::ParameterInfo info{};
        double value = 0.0;
    };

    // Private, so outside code can neither delete the object nor place it on the stack; holders
    // give up their reference with release instead.
    ~Vst3PluginController() override;

    void createParameters();
    void addParameter(ParamID id, const std::string& title, int32 steps, double defaultValue,
        Steinberg::Vst::UnitID unit, int32 flags, double value);
    // Null has to be expected for an unknown id. A result that points into parameters must not be
    // kept across addParameter, since a growing vector moves its elements.
    ParameterObject* parameterObject(ParamID id);
    // The SDK's setNormalized: clamps; true when the value changed.
    bool setObjectValue(ParamID id, double value);
    void applyHostQuirks();
    void sendControllerMapping();
    void nudgeSpecialParameter(int n);
    // The plug-in object's queued main-thread work.
    void pump();

    // Plain pointers on purpose: a view holds a reference on this controller, and a counted
    // pointer back would keep both alive for good. A view signs off through removeView in its
    // destructor.
    std::vector<Vst3PluginEditor*> views; // not owned
    vst3::RefCount references;
    // The same helper as in the processor: it keeps the host context and the peer, and sends
    // messages to that peer.
    vst3::ComponentBase base;
    Steinberg::Vst::IComponentHandler* handler = nullptr;
    // An optional extension of the host's handler in VST 3, so each use has to allow for null.
    Steinberg::Vst::IComponentHandler2* handler2 = nullptr;
    std::vector<ParameterObject> parameters;
    // Position of an id in parameters. The special ids start at 0x40000000, so an id cannot serve
    // as an index itself; positions also stay valid when the vector grows, unlike pointers.
    std::map<ParamID, std::size_t> parameterIndex;

    std::int32_t quirks = 0;
    bool stateSet = false;
    std::unique_ptr<HostParameterMap> map;
    // Declared after map, so by default it is destroyed first, while the map still exists.
    std::unique_ptr<GenericPlugin> plugin;
    GenericPlugin::TrackContext track;
    std::int32_t trackSource = 0;
    float editorScale = 0.0f;
};
