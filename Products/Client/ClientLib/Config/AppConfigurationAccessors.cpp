// Generated from the key table (see AppConfigurationKeys.h).
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"

// Binds each named setting to one key constant and passes the call to a generic form declared in
// AppConfiguration.h. Lists come first, then strings, unsigned values and bools. The key
// parameters are plain KelUint32, so the compiler does not notice a constant paired with the wrong
// family's form. No state, lock or check lives here: arguments go down and results come back as
// they are, except that bool setters taking a value cut it to one byte. The last argument of
// string, unsigned and bool setters is the store flag, which differs between keys.
// AppConfigurationConstruct must have built the record first.
KelUint32 AppConfigurationGetNumOfMicrophones(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListMicrophonesV01); }
// An index worked out from AppConfigurationGetNumOfMicrophones can be stale by the time it is used
// here, because the two are separate calls and another thread may clear the list in between. A
// caller that needs the count and the entries to agree can hold config->mutex around the whole
// walk; the mutex is recursive, so a list getter locking it again on the same thread does not
// block.
const char *AppConfigurationGetMicrophoneAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListMicrophonesV01, index); }
// Pointers handed out earlier by AppConfigurationGetMicrophoneAt can still be read after this
// call, as the texts outlive their place in the list. They then describe entries that the list no
// longer has.
KelBool AppConfigurationClearMicrophones(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListMicrophonesV01); }
// Appends one text per call, so refilling the list with a clear and three adds is four calls, and
// another thread can meet it with 0, 1 or 2 entries on the way. AppConfigurationListReplace_ takes
// the whole array at once and suits a full refresh better.
KelBool AppConfigurationAddMicrophone(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListMicrophonesV01, text); }
KelUint32 AppConfigurationGetNumOfSpeakers(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListSpeakersV01); }
// Speaker positions have nothing to do with microphone positions: index 1 here and index 1 in
// AppConfigurationGetMicrophoneAt come from two different lists, even when one headset provides
// both devices.
const char *AppConfigurationGetSpeakerAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListSpeakersV01, index); }
KelBool AppConfigurationClearSpeakers(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListSpeakersV01); }
KelBool AppConfigurationAddSpeaker(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListSpeakersV01, text); }
KelUint32 AppConfigurationGetNumOfCameras(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListCamerasV01); }
const char *AppConfigurationGetCameraAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListCamerasV01, index); }
// Names the camera list alone. The chosen camera is a string under its own key,
// kAppConfigStringSelectedCamera, so a caller that empties or refills this list has to decide
// separately whether the choice still matches an entry.
KelBool AppConfigurationClearCameras(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListCamerasV01); }
KelBool AppConfigurationAddCamera(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListCamerasV01, text); }
// Counts the entries of the list. The value behind AppConfigurationGetCurrentTalvoProxy is a
// different thing: it sits in the record's own currentTalvoProxy field, outside the list array,
// and has its own getter and setter.
KelUint32 AppConfigurationGetNumOfTalvoProxies(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListTalvoProxies); }
const char *AppConfigurationGetTalvoProxyAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListTalvoProxies, index); }
KelBool AppConfigurationClearTalvoProxies(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListTalvoProxies); }
// Adds to the list without naming a current proxy; making one current takes a further call to
// AppConfigurationSetCurrentTalvoProxy.
KelBool AppConfigurationAddTalvoProxy(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListTalvoProxies, text); }
KelUint32 AppConfigurationGetNumOfPortalHistory(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListPortalHistory); }
const char *AppConfigurationGetPortalHistoryAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListPortalHistory, index); }
KelBool AppConfigurationClearPortalHistory(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListPortalHistory); }
// Recording a portal here and making it the configured one are two steps.
// AppConfigurationSetPortalAddress passes a string key and this function a list key, so a caller
// that wants both effects calls both.
KelBool AppConfigurationAddPortalHistory(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListPortalHistory, text); }
// One list serves audio as a whole, whereas the device lists above are split into microphones and
// speakers. The key constant spells the ending DBV01 where the accessors write Db, which matters
// when searching the code for one from the other.
KelUint32 AppConfigurationGetNumOfAudioDeviceSelectionDb(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListAudioDeviceSelectionDBV01); }
const char *AppConfigurationGetAudioDeviceSelectionDbAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListAudioDeviceSelectionDBV01, index); }
KelBool AppConfigurationClearAudioDeviceSelectionDb(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListAudioDeviceSelectionDBV01); }
// The entry is handed down as a single text. If it carries several parts, the code that adds it
// and the code that reads it back through AppConfigurationGetAudioDeviceSelectionDbAt must agree
// on the layout, because nothing here builds or splits it.
KelBool AppConfigurationAddToAudioDeviceSelectionDb(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListAudioDeviceSelectionDBV01, text); }
KelUint32 AppConfigurationGetNumOfVideoDeviceSelectionDb(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListVideoDeviceSelectionDBV01); }
const char *AppConfigurationGetVideoDeviceSelectionDbAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListVideoDeviceSelectionDBV01, index); }
KelBool AppConfigurationClearVideoDeviceSelectionDb(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListVideoDeviceSelectionDBV01); }
// Follows the AddTo naming of the audio list, where the other lists use plain Add. The video
// entries have their own key, so clearing the audio list does not name them.
KelBool AppConfigurationAddToVideoDeviceSelectionDb(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListVideoDeviceSelectionDBV01, text); }
KelUint32 AppConfigurationGetNumOfSharableWindowWhiteList(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListSharableWindowWhiteList); }
// Entries are reached by position, not by content. To find out whether a given text is in the
// list, a caller walks the indexes up to AppConfigurationGetNumOfSharableWindowWhiteList and
// compares the texts itself.
const char *AppConfigurationGetSharableWindowWhiteListAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListSharableWindowWhiteList, index); }
KelBool AppConfigurationClearSharableWindowWhiteList(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListSharableWindowWhiteList); }
KelBool AppConfigurationAddSharableWindowWhiteList(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListSharableWindowWhiteList, text); }
// Reverse proxies and Talvo proxies are held under two list keys, so a count or index from one
// must not be used with the other.
KelUint32 AppConfigurationGetNumOfReverseProxies(AppConfiguration_ *config) { return AppConfigurationListCount_(config, kAppConfigListReverseProxies); }
const char *AppConfigurationGetReverseProxyAt(AppConfiguration_ *config, KelUint32 index) { return AppConfigurationListAt_(config, kAppConfigListReverseProxies, index); }
KelBool AppConfigurationClearReverseProxies(AppConfiguration_ *config) { return AppConfigurationListClear_(config, kAppConfigListReverseProxies); }
KelBool AppConfigurationAddReverseProxy(AppConfiguration_ *config, const char *text) { return AppConfigurationListAdd_(config, kAppConfigListReverseProxies, text); }
// From here on the values are strings. The returned pointer is a snapshot: after
// AppConfigurationSetUserID a pointer fetched earlier still shows the former text, so code that
// must follow changes calls the getter again instead of keeping the pointer.
const char *AppConfigurationGetUserID(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringUserID); }
// True as the last argument asks for the new text to go to the store as well as into the record.
// The result of the generic call is handed back untouched, and a caller that drops it has no other
// sign from this call that something failed.
KelBool AppConfigurationSetUserID(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringUserID, text, true); }
// Address and port are two keys read by two calls. If another thread changes both between the
// reads, the caller ends up with the old address and the new port, so a pair that must match has
// to be read and set under config->mutex.
const char *AppConfigurationGetServerAddress(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringServerAddress); }
KelBool AppConfigurationSetServerAddress(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringServerAddress, text, true); }
const char *AppConfigurationGetServerPort(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringServerPort); }
// The port is kept as text, unlike the media ports further down, which are unsigned. Nothing here
// parses it, so "443" and "0443" are different values, and turning the text into a number is left
// to its reader.
KelBool AppConfigurationSetServerPort(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringServerPort, text, true); }
// This is the web proxy address held in the record under a string key.
// AppConfigurationGetWebProxyIeAddress is a separate function with its own behaviour, and the two
// should not be taken for each other.
const char *AppConfigurationGetWebProxyAddress(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringWebProxyAddress); }
KelBool AppConfigurationSetWebProxyAddress(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringWebProxyAddress, text, true); }
const char *AppConfigurationGetWebProxyPort(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringWebProxyPort); }
KelBool AppConfigurationSetWebProxyPort(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringWebProxyPort, text, true); }
const char *AppConfigurationGetWebProxyUsername(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringWebProxyUsername); }
// Sets the user name and nothing else. The matching password is in the protected block and goes
// through AppConfigurationSetWebProxyPassword, so new credentials take two calls, and between them
// a reader can see the new name with the old password.
KelBool AppConfigurationSetWebProxyUsername(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringWebProxyUsername, text, true); }
const char *AppConfigurationGetWebProxyScriptUrl(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringWebProxyPACScript); }
// The key constant calls this value a PAC script while the accessor calls it a script URL. What is
// passed on is the text given by the caller, with no fetching or checking of a script at this
// point.
KelBool AppConfigurationSetWebProxyScriptUrl(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringWebProxyPACScript, text, true); }
// Returns a text, not a yes or no, although the name reads like a switch. The key constant,
// kAppConfigStringAccountWithoutCertificate, has quite a different name, so a search for one does
// not lead to the other.
const char *AppConfigurationGetVerifyCertPortalAcct(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringAccountWithoutCertificate); }
// The lower-case v after Set is part of the function's name, while the getter has a capital V. C++
// tells the two spellings apart, so correcting the case here means changing the declaration and
// every caller with it.
KelBool AppConfigurationSetverifyCertPortalAcct(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringAccountWithoutCertificate, text, true); }
const char *AppConfigurationGetPortalAddress(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringPortalAddress); }
// Changes the address alone. The portal's version and the PortalIsCac2 flag have their own keys
// and setters, so when the client moves to another portal those two keep describing the former one
// until they are set as well.
KelBool AppConfigurationSetPortalAddress(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringPortalAddress, text, true); }
const char *AppConfigurationGetPortalVersion(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringPortalVersion); }
KelBool AppConfigurationSetPortalVersion(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringPortalVersion, text, true); }
const char *AppConfigurationGetRingtoneDeviceName(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringRingtoneDevice); }
// The ringtone device has a key apart from the selected speaker, so the two can differ, and
// changing the speaker through AppConfigurationSetSelectedSpeaker does not name this one.
KelBool AppConfigurationSetRingtoneDeviceName(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringRingtoneDevice, text, true); }
// The key behind this accessor is kAppConfigStringKMIdentity; neither the manager nor the Id of
// the function's name appears in it.
const char *AppConfigurationGetTalvoManagerId(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringKMIdentity); }
KelBool AppConfigurationSetTalvoManagerId(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringKMIdentity, text, true); }
const char *AppConfigurationGetEndPointLocationTag(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringEndPointLocationTag); }
KelBool AppConfigurationSetEndPointLocationTag(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringEndPointLocationTag, text, true); }
const char *AppConfigurationGetClientExternalIPAddress(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringClientExternalIPAddress); }
// Meant to be called when the address changes. Each replaced text stays in memory until the record
// is destructed, so a caller that set a different text once a minute would leave 1,440 retired
// texts behind after a day.
KelBool AppConfigurationSetClientExternalIPAddress(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringClientExternalIPAddress, text, true); }
// Camera, microphone and speaker each have a kiosk-mode key next to the ordinary selected-device
// key further down. The choice made in one mode therefore does not overwrite the other, and the
// caller must pick the accessor that fits the mode it runs in.
const char *AppConfigurationGetSelectedCameraKioskMode(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringKioskModeCamera); }
KelBool AppConfigurationSetSelectedCameraKioskMode(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringKioskModeCamera, text, true); }
const char *AppConfigurationGetSelectedMicKioskMode(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringKioskModeMicrophone); }
// The accessors shorten the device to Mic and Spk where the key constants write Microphone and
// Speaker. The pairing is by meaning, so a copied line needs both its name and its key changed.
KelBool AppConfigurationSetSelectedMicKioskMode(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringKioskModeMicrophone, text, true); }
const char *AppConfigurationGetSelectedSpkKioskMode(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringKioskModeSpeaker); }
KelBool AppConfigurationSetSelectedSpkKioskMode(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringKioskModeSpeaker, text, true); }
// The OS default mode has keys for the microphone and the speaker, with no camera among them, so
// this set is a pair where the kiosk set has three.
const char *AppConfigurationGetSelectedMicOsDefaultMode(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringOSDefaultModeMicrophone); }
KelBool AppConfigurationSetSelectedMicOsDefaultMode(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringOSDefaultModeMicrophone, text, true); }
const char *AppConfigurationGetSelectedSpkOsDefaultMode(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringOSDefaultModeSpeaker); }
KelBool AppConfigurationSetSelectedSpkOsDefaultMode(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringOSDefaultModeSpeaker, text, true); }
// The choice is held as text instead of a position in the camera list. Refilling that list in
// another order therefore does not make this setting point at a different camera by accident.
const char *AppConfigurationGetSelectedCamera(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringSelectedCamera); }
KelBool AppConfigurationSetSelectedCamera(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringSelectedCamera, text, true); }
const char *AppConfigurationGetSelectedMicrophone(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringSelectedMicrophone); }
KelBool AppConfigurationSetSelectedMicrophone(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringSelectedMicrophone, text, true); }
const char *AppConfigurationGetSelectedSpeaker(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringSelectedSpeaker); }
// Takes the text as given and does not look it up among the entries of
// AppConfigurationGetSpeakerAt. A device that has been unplugged, or was never listed, can thus be
// the selected one, and readers must allow for finding no match.
KelBool AppConfigurationSetSelectedSpeaker(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringSelectedSpeaker, text, true); }
const char *AppConfigurationGetLogLevelsAndCategories(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringLogLevelsAndCategories); }
// The first setter here to pass false for the store flag. The text goes to the record without
// asking for it to be written, so a caller should not count on it after a restart. Turning the
// flag to true would make a value meant for this run persistent.
KelBool AppConfigurationSetLogLevelsAndCategories(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringLogLevelsAndCategories, text, false); }
const char *AppConfigurationGetCert1(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringCERT1Value); }
// The certificate and CA settings from here to AppConfigurationSetCadir all pass false for the
// store flag. Keep them alike: if just one were stored, a later start could combine an old value
// of that one with fresh values of the others.
KelBool AppConfigurationSetCert1(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringCERT1Value, text, false); }
const char *AppConfigurationGetCert2(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringCERT2Value); }
KelBool AppConfigurationSetCert2(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringCERT2Value, text, false); }
const char *AppConfigurationGetCertpw(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringCERTPWValue); }
KelBool AppConfigurationSetCertpw(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringCERTPWValue, text, false); }
// File and directory are two independent keys, CAFILE and CADIR. Neither getter looks at the
// other, so which of them wins when both are set is decided by the code that uses them.
const char *AppConfigurationGetCafile(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringCAFILEValue); }
KelBool AppConfigurationSetCafile(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringCAFILEValue, text, false); }
const char *AppConfigurationGetCadir(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringCADIRValue); }
KelBool AppConfigurationSetCadir(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringCADIRValue, text, false); }
const char *AppConfigurationGetTalvoClientPlugins(AppConfiguration_ *config) { return AppConfigurationStringGet_(config, kAppConfigStringTalvoClientPlugins); }
// The last of the string setters, and again one that does not ask for a write. Whoever supplies
// the plugin text has to supply it in each run.
KelBool AppConfigurationSetTalvoClientPlugins(AppConfiguration_ *config, const char *text) { return AppConfigurationStringSet_(config, kAppConfigStringTalvoClientPlugins, text, false); }
KelUint32 AppConfigurationGetMediaLowPort(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMediaLowPort); }
// The low and high ports form a range but are set one at a time, with no comparison between them.
// Moving from 5000-5100 to 6000-6100 by setting the low port first lets a reader see 6000-5100, an
// upside-down range; setting the high port first gives 5000-6100, which is at least in order. For
// a move downwards the safer order is the reverse.
KelBool AppConfigurationSetMediaLowPort(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMediaLowPort, value, true); }
KelUint32 AppConfigurationGetMediaHighPort(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMediaHighPort); }
KelBool AppConfigurationSetMediaHighPort(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMediaHighPort, value, true); }
// A plain read of the stored number. Changes go through AppConfigurationSetCurrentLanguage, which
// AppConfiguration.h lists among the keys with their own behaviour, so do not replace that setter
// with a direct AppConfigurationUnsignedSet_ call.
KelUint32 AppConfigurationGetCurrentLanguage(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedCurrentLanguage); }
KelUint32 AppConfigurationGetSpeakerVolume(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedSpeakerVolumeV01); }
// The number is passed down as it comes, with no scale or upper limit applied at this level. A
// caller that takes it from a slider must already have converted it to the range that the readers
// of this setting expect.
KelBool AppConfigurationSetSpeakerVolume(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSpeakerVolumeV01, value, true); }
KelUint32 AppConfigurationGetMicrophoneStreamVolumeGain(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMicrophoneStreamVolumeGain); }
// Stream gain and master volume are two settings for the same microphone. This one leaves the
// master volume alone, so restoring a full microphone state needs both setters.
KelBool AppConfigurationSetMicrophoneStreamVolumeGain(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMicrophoneStreamVolumeGain, value, true); }
KelUint32 AppConfigurationGetMicrophoneMasterVolume(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMicrophoneMasterVolume); }
// Does not consult AppConfigurationDoNotChangeMicMasterVolumeEnabled, which is an independent bool
// key. Code that wants to honour that setting has to read it before it acts on the master volume.
KelBool AppConfigurationSetMicrophoneMasterVolume(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMicrophoneMasterVolume, value, true); }
// Read-only among the named accessors. Code that has to change the value would use
// AppConfigurationUnsignedSet_ with the same key, and must then choose the store flag itself.
KelUint32 AppConfigurationGetJoinRetryTimer(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedJoinRetryTimer); }
KelUint32 AppConfigurationGetVideoPreferences(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedVideoPreferences); }
KelBool AppConfigurationSetVideoPreferences(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedVideoPreferences, value, true); }
// The boost is a number of its own, not a flag and not part of the speaker volume. Reading the
// volume alone does not tell a caller how loud the output is meant to be.
KelUint32 AppConfigurationGetSpeakerVolumeBoost(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedSpeakerVolumeBoost); }
KelBool AppConfigurationSetSpeakerVolumeBoost(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSpeakerVolumeBoost, value, true); }
KelUint32 AppConfigurationGetFeccController(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedFeccController); }
// The controller and endpoint sides of Fecc have separate keys, so setting one leaves the other as
// it was.
KelBool AppConfigurationSetFeccController(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedFeccController, value, true); }
KelUint32 AppConfigurationGetFeccEndpoint(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedFeccEndpoint); }
KelBool AppConfigurationSetFeccEndpoint(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedFeccEndpoint, value, true); }
KelUint32 AppConfigurationGetEmcpSecured(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedEmcpSecured); }
// Kept as a full 32-bit number although the name sounds like a switch. The difference shows with
// large values: 256 is passed on as 256 here, while a bool setter further down would cut it to 0.
KelBool AppConfigurationSetEmcpSecured(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedEmcpSecured, value, true); }
KelUint32 AppConfigurationGetSelfViewPIPStatus(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedSelfViewPIPStatus); }
// Self-view status and self-view loopback policy are two numbers set by two calls; a caller that
// changes the display and the loopback together must expect a moment in which just one of them is
// new.
KelBool AppConfigurationSetSelfViewPIPStatus(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSelfViewPIPStatus, value, true); }
KelUint32 AppConfigurationGetSelfViewLoopbackPolicy(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedSelfViewLoopbackPolicy); }
KelBool AppConfigurationSetSelfViewLoopbackPolicy(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSelfViewLoopbackPolicy, value, true); }
// Read this as a number, not as a KelBool: the key belongs to the unsigned family and has no
// Enable and Disable pair. The sense is negative as well, since the setting is about suppressing
// the check, not about performing it.
KelUint32 AppConfigurationGetSuppressUpdateCheck(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedSuppressUpdateCheck); }
KelBool AppConfigurationSetSuppressUpdateCheck(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSuppressUpdateCheck, value, true); }
// The first of seven IP precedence settings: audio, video, application, message, text, OAM and
// signaling. There is no common setting above them, so a change meant for all traffic takes seven
// setter calls, and a forgotten one leaves that kind of traffic on its former value.
KelUint32 AppConfigurationGetAudioIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedAudioIPPrecedence); }
KelBool AppConfigurationSetAudioIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedAudioIPPrecedence, value, true); }
KelUint32 AppConfigurationGetVideoIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedVideoIPPrecedence); }
KelBool AppConfigurationSetVideoIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedVideoIPPrecedence, value, true); }
KelUint32 AppConfigurationGetApplicationIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedApplicationIPPrecedence); }
// Passes any number on, including one that stands for no known precedence, so the code that reads
// the setting needs a branch for unexpected values.
KelBool AppConfigurationSetApplicationIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedApplicationIPPrecedence, value, true); }
KelUint32 AppConfigurationGetMessageIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMessageIPPrecedence); }
KelBool AppConfigurationSetMessageIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMessageIPPrecedence, value, true); }
KelUint32 AppConfigurationGetTextIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedTextIPPrecedence); }
KelBool AppConfigurationSetTextIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedTextIPPrecedence, value, true); }
KelUint32 AppConfigurationGetOamIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedOAMIPPrecedence); }
// The function writes Oam where the key constant has OAMIP in capitals; the other precedence
// accessors likewise write Ip for the key's IP.
KelBool AppConfigurationSetOamIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedOAMIPPrecedence, value, true); }
KelUint32 AppConfigurationGetSignalingIpPrecedence(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedSignalingIPPrecedence); }
KelBool AppConfigurationSetSignalingIpPrecedence(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSignalingIPPrecedence, value, true); }
// A timer with a getter alone at this level, as with the lost-device report timer below. Callers
// take the configured value as it is and have no named function to alter it.
KelUint32 AppConfigurationGetCameraStartStopTimer(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedCameraStartStopTimer); }
KelUint32 AppConfigurationGetDeviceSelectionMethod(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedDeviceSelectionMethodV02); }
// Sets how devices are selected, as a number. It does not touch the selected device names or the
// selection lists, so switching the method leaves all earlier choices in place.
KelBool AppConfigurationSetDeviceSelectionMethod(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedDeviceSelectionMethodV02, value, true); }
KelUint32 AppConfigurationGetLostDeviceReportTimer(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedLostDeviceReportTimer); }
KelUint32 AppConfigurationGetAecAgcMethod(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedAECAndAGCMethodV02); }
// The method is a third setting beside the bools for echo cancellation and audio AGC. This call
// names neither of them, so choosing a method does not switch either feature on or off.
KelBool AppConfigurationSetAecAgcMethod(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedAECAndAGCMethodV02, value, true); }
KelUint32 AppConfigurationGetBaseBaseLayerEncodeBwLimit(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedBaseBaseLayerEncodeBWLimit); }
// The limit and the minimum show bandwidth below are stored without being compared, so a limit
// lower than the minimum is not caught here.
KelBool AppConfigurationSetBaseBaseLayerEncodeBwLimit(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedBaseBaseLayerEncodeBWLimit, value, true); }
KelUint32 AppConfigurationGetMinimumShowBw(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMinimumShowBW); }
KelBool AppConfigurationSetMinimumShowBw(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMinimumShowBW, value, true); }
KelUint32 AppConfigurationGetDesktopShareFps(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedDesktopShareFPS); }
// Nothing here rules out 0. That matters to a reader that turns the rate into an interval: 5
// frames a second gives 1000 / 5 = 200 ms, but a rate of 0 cannot be divided by and needs its own
// branch.
KelBool AppConfigurationSetDesktopShareFps(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedDesktopShareFPS, value, true); }
KelUint32 AppConfigurationGetWindowShareFps(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedWindowShareFPS); }
// Window sharing has its own rate, so limiting the frame rate of all sharing means setting this
// one and the desktop rate.
KelBool AppConfigurationSetWindowShareFps(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedWindowShareFPS, value, true); }
KelUint32 AppConfigurationGetBindUserWaitTimeout(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedBindUserWaitTimeout); }
// Unlike the join retry timer, this timeout can be set by name, and the new value is also asked to
// be stored. A value raised for one slow session therefore stays in force for later ones until it
// is set back.
KelBool AppConfigurationSetBindUserWaitTimeout(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedBindUserWaitTimeout, value, true); }
// The thresholds for dual-core and quad-core machines are separate keys, and neither getter looks
// at the processor. The caller has to find out the core count and then ask for the matching one.
KelUint32 AppConfigurationGetDualCoreHighCpuThreshold(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedDualCoreHighCPUThreshold); }
KelBool AppConfigurationSetDualCoreHighCpuThreshold(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedDualCoreHighCPUThreshold, value, true); }
KelUint32 AppConfigurationGetQuadCoreHighCpuThreshold(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedQuadCoreHighCPUThreshold); }
KelBool AppConfigurationSetQuadCoreHighCpuThreshold(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedQuadCoreHighCPUThreshold, value, true); }
KelUint32 AppConfigurationGetMinQuadCoreCpuScore(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMinQuadCoreCPUScore); }
// This score belongs with the quad-core threshold but is not checked against it or against the
// machine; the comparison is made where the value is read.
KelBool AppConfigurationSetMinQuadCoreCpuScore(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMinQuadCoreCPUScore, value, true); }
KelUint32 AppConfigurationGetResourceMonWindowSize(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedResourceMonitoringWindowSize); }
KelBool AppConfigurationSetResourceMonWindowSize(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedResourceMonitoringWindowSize, value, true); }
// The proving window is a second size next to the ordinary monitoring window. They are set
// independently, so code that relies on one being smaller than the other has to check that itself.
KelUint32 AppConfigurationGetResourceMonProvingWindowSize(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedResourceMonitoringProvingWindowSize); }
KelBool AppConfigurationSetResourceMonProvingWindowSize(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedResourceMonitoringProvingWindowSize, value, true); }
KelUint32 AppConfigurationGetNumberOfTiles(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedNumberOfTilesV02); }
// The key constant ends in V02, which the function's name leaves out. Callers that use the
// accessor are not tied to the suffix; code that uses the constant directly is.
KelBool AppConfigurationSetNumberOfTiles(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedNumberOfTilesV02, value, true); }
KelUint32 AppConfigurationGetMaxCaptureWidth(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMaxCaptureWidth); }
// Width and height both pass false for the store flag, so neither is asked to outlive the run.
// They are also two calls: going from 1920x1080 to 640x360, a reader in between can see 640x1080,
// a shape that nobody asked for.
KelBool AppConfigurationSetMaxCaptureWidth(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMaxCaptureWidth, value, false); }
KelUint32 AppConfigurationGetMaxCaptureHeight(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMaxCaptureHeight); }
KelBool AppConfigurationSetMaxCaptureHeight(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMaxCaptureHeight, value, false); }
KelUint32 AppConfigurationGetMiniDumpType(AppConfiguration_ *config) { return AppConfigurationUnsignedGet_(config, kAppConfigUnsignedMiniDumpType); }
// Another value for the current run alone, as far as this call asks: the flag is false. The number
// is passed on without checking it against the dump types that the platform knows.
KelBool AppConfigurationSetMiniDumpType(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMiniDumpType, value, false); }
// The bools start here. Most keys have a getter, an Enable, a Disable and a Set that takes a
// value, all sharing one byte of the record; the keys that depart from this pattern are worth a
// second look before a new caller is written.
KelBool AppConfigurationLoggingEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableLogging); }
KelBool AppConfigurationEnableLogging(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLogging, 1, true); }
KelBool AppConfigurationDisableLogging(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLogging, 0, true); }
// Keeps the low eight bits, because the slot is one byte wide. So 0 gives 0, 1 gives 1 and 257
// gives 1, but 256 gives 0 although it is not zero. Callers should pass 0 or 1, and turn a bit
// test such as flags & 0x100 into a yes or no first.
KelBool AppConfigurationSetLogging(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLogging, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationAutoAnswerEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableAutoAnswer); }
KelBool AppConfigurationEnableAutoAnswer(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoAnswer, 1, true); }
KelBool AppConfigurationDisableAutoAnswer(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoAnswer, 0, true); }
// For callers that already hold the answer as a number, such as a check box state; it ends in the
// same generic call as the Enable and Disable forms, so the last of the three to run decides the
// value.
KelBool AppConfigurationSetAutoAnswer(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoAnswer, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationEntryToneEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableEntryTone); }
KelBool AppConfigurationEnableEntryTone(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEntryTone, 1, true); }
KelBool AppConfigurationDisableEntryTone(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEntryTone, 0, true); }
KelBool AppConfigurationSetEntryTone(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEntryTone, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationShowDialpadEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableShowDialpad); }
KelBool AppConfigurationEnableShowDialpad(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowDialpad, 1, true); }
KelBool AppConfigurationDisableShowDialpad(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowDialpad, 0, true); }
KelBool AppConfigurationSetShowDialpad(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowDialpad, static_cast<KelUint8>(value & 0xff), true); }
// The m of Startmeeting is lower case in these four functions and in the key constant. Whether the
// dialpad is shown is a separate key, so the two can be switched independently.
KelBool AppConfigurationShowStartmeetingEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableShowStartmeeting); }
KelBool AppConfigurationEnableShowStartmeeting(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowStartmeeting, 1, true); }
KelBool AppConfigurationDisableShowStartmeeting(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowStartmeeting, 0, true); }
KelBool AppConfigurationSetShowStartmeeting(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowStartmeeting, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationEnableEchoDetection(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEchoDetection, 1, true); }
KelBool AppConfigurationDisableEchoDetection(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEchoDetection, 0, true); }
KelBool AppConfigurationSetEchoDetection(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEchoDetection, static_cast<KelUint8>(value & 0xff), true); }
// Detection and cancellation of echo are two settings with two keys. The key here is
// kAppConfigBoolEnableAcousticEchoCancellationV03, so searching for the accessor's wording alone
// does not find it.
KelBool AppConfigurationEchoCancellationEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableAcousticEchoCancellationV03); }
KelBool AppConfigurationEnableEchoCancellation(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAcousticEchoCancellationV03, 1, true); }
KelBool AppConfigurationDisableEchoCancellation(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAcousticEchoCancellationV03, 0, true); }
KelBool AppConfigurationSetEchoCancellation(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAcousticEchoCancellationV03, static_cast<KelUint8>(value & 0xff), true); }
// This getter is named Get, where most of the bools use a name ending in Enabled. It still returns
// a yes or no, not a video object or mode.
KelBool AppConfigurationGetFullScreenVideo(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableFullScreenVideo); }
KelBool AppConfigurationEnableFullScreenVideo(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableFullScreenVideo, 1, true); }
KelBool AppConfigurationDisableFullScreenVideo(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableFullScreenVideo, 0, true); }
KelBool AppConfigurationSetFullScreenVideo(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableFullScreenVideo, static_cast<KelUint8>(value & 0xff), true); }
// Answers just for the toolbar. It can be true while full-screen video is off, so code that draws
// the toolbar has to ask both getters.
KelBool AppConfigurationGetShowToolbarInFullScreenVideo(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolShowToolbarInFullScreenVideo); }
KelBool AppConfigurationEnableShowToolbarInFullScreenVideo(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolShowToolbarInFullScreenVideo, 1, true); }
KelBool AppConfigurationDisableShowToolbarInFullScreenVideo(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolShowToolbarInFullScreenVideo, 0, true); }
KelBool AppConfigurationSetShowToolbarInFullScreenVideo(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolShowToolbarInFullScreenVideo, static_cast<KelUint8>(value & 0xff), true); }
// The accessor's AGC is spelled out as AutoGainControl in the key constant, which also carries a
// V03 suffix.
KelBool AppConfigurationAudioAGCEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableAudioAutoGainControlV03); }
KelBool AppConfigurationEnableAudioAGC(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAudioAutoGainControlV03, 1, true); }
KelBool AppConfigurationDisableAudioAGC(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAudioAutoGainControlV03, 0, true); }
KelBool AppConfigurationSetAudioAGC(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAudioAutoGainControlV03, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationAutoStartEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableAutoStart); }
KelBool AppConfigurationEnableAutoStart(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoStart, 1, true); }
KelBool AppConfigurationDisableAutoStart(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoStart, 0, true); }
KelBool AppConfigurationSetAutoStart(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoStart, static_cast<KelUint8>(value & 0xff), true); }
// Starting the client automatically and logging in automatically are separate flags, and either
// may be on without the other. The credentials are also kept elsewhere, so true here does not mean
// that a user ID or password is present.
KelBool AppConfigurationAutoLogInEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableAutoLogIn); }
KelBool AppConfigurationEnableAutoLogIn(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoLogIn, 1, true); }
KelBool AppConfigurationDisableAutoLogIn(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoLogIn, 0, true); }
KelBool AppConfigurationSetAutoLogIn(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAutoLogIn, static_cast<KelUint8>(value & 0xff), true); }
// Conf appears in the functions but not in the key constant,
// kAppConfigBoolEnableShowParticipantName.
KelBool AppConfigurationGetShowConfParticipantName(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableShowParticipantName); }
KelBool AppConfigurationEnableShowConfParticipantName(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowParticipantName, 1, true); }
KelBool AppConfigurationDisableShowConfParticipantName(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowParticipantName, 0, true); }
KelBool AppConfigurationSetShowConfParticipantName(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableShowParticipantName, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationMuteMicrophoneOnJoinEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableMuteMicrophoneOnJoin); }
// Stores a preference about joining and does not mute anything by itself in this call. The
// microphone, camera and speaker each have such a flag, so joining with everything off takes three
// of them.
KelBool AppConfigurationEnableMuteMicrophoneOnJoin(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableMuteMicrophoneOnJoin, 1, true); }
KelBool AppConfigurationDisableMuteMicrophoneOnJoin(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableMuteMicrophoneOnJoin, 0, true); }
KelBool AppConfigurationSetMuteMicrophoneOnJoin(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableMuteMicrophoneOnJoin, static_cast<KelUint8>(value & 0xff), true); }
// True means that the camera is hidden, so the answer has to be negated by code that asks whether
// to show it.
KelBool AppConfigurationHideCameraOnJoinEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableHideCameraOnJoin); }
KelBool AppConfigurationEnableHideCameraOnJoin(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableHideCameraOnJoin, 1, true); }
KelBool AppConfigurationDisableHideCameraOnJoin(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableHideCameraOnJoin, 0, true); }
KelBool AppConfigurationSetHideCameraOnJoin(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableHideCameraOnJoin, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationMuteSpeakerOnJoinEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableMuteSpeakerOnJoin); }
KelBool AppConfigurationEnableMuteSpeakerOnJoin(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableMuteSpeakerOnJoin, 1, true); }
KelBool AppConfigurationDisableMuteSpeakerOnJoin(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableMuteSpeakerOnJoin, 0, true); }
KelBool AppConfigurationSetMuteSpeakerOnJoin(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableMuteSpeakerOnJoin, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationEulaAgreedEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableEulaAgreed); }
KelBool AppConfigurationEnableEulaAgreed(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEulaAgreed, 1, true); }
// Takes the recorded agreement back, and asks for that to be stored too, so the withdrawal is not
// limited to the current run.
KelBool AppConfigurationDisableEulaAgreed(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEulaAgreed, 0, true); }
KelBool AppConfigurationSetEulaAgreed(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableEulaAgreed, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationRenderingEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableRendering); }
KelBool AppConfigurationEnableRendering(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableRendering, 1, true); }
KelBool AppConfigurationDisableRendering(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableRendering, 0, true); }
KelBool AppConfigurationSetRendering(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableRendering, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationHighReceiveFrameRateEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableHighReceiveFrameRate); }
// This key has Enable and Disable but no form that takes a value. A caller holding a number
// branches between the two calls, which also keeps the byte to exactly 1 or 0.
KelBool AppConfigurationEnableHighReceiveFrameRate(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableHighReceiveFrameRate, 1, true); }
KelBool AppConfigurationDisableHighReceiveFrameRate(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableHighReceiveFrameRate, 0, true); }
KelBool AppConfigurationBackgroundingEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableBackgrounding); }
// Not to be confused with AppConfigurationEnableLowBackgroundTimeout below: that is another key,
// and neither call implies the other.
KelBool AppConfigurationEnableBackgrounding(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableBackgrounding, 1, true); }
KelBool AppConfigurationDisableBackgrounding(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableBackgrounding, 0, true); }
KelBool AppConfigurationSetBackgrounding(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableBackgrounding, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationPersonalRoomForSchedulingMeetingEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnablePersonalRoomForSchedulingMeeting); }
KelBool AppConfigurationEnablePersonalRoomForSchedulingMeeting(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnablePersonalRoomForSchedulingMeeting, 1, true); }
KelBool AppConfigurationDisablePersonalRoomForSchedulingMeeting(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnablePersonalRoomForSchedulingMeeting, 0, true); }
// Covers the scheduling of meetings, as the key says; no other use of a personal room is named by
// it.
KelBool AppConfigurationSetPersonalRoomForSchedulingMeeting(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnablePersonalRoomForSchedulingMeeting, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationFullDisplaySharingEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableFullDisplaySharing); }
KelBool AppConfigurationEnableFullDisplaySharing(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableFullDisplaySharing, 1, true); }
KelBool AppConfigurationDisableFullDisplaySharing(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableFullDisplaySharing, 0, true); }
KelBool AppConfigurationGetUpgradeToXmlCompleted(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolUpgradeToXmlCompleted); }
// The flag is asked to be stored at once, so it should be set as the last step of the work it
// reports. Setting it first would leave a stored "completed" behind if the process stopped
// halfway. Passing 0 clears it again.
KelBool AppConfigurationSetUpgradeToXmlCompleted(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolUpgradeToXmlCompleted, static_cast<KelUint8>(value & 0xff), true); }
KelBool AppConfigurationPreferredLayoutEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnablePreferredLayout); }
KelBool AppConfigurationEnablePreferredLayout(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnablePreferredLayout, 1, true); }
KelBool AppConfigurationDisablePreferredLayout(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnablePreferredLayout, 0, true); }
// The answer is in the negative: true means leave the master volume alone. Code asking whether it
// may change the volume has to negate the result. The setting can be read but not set through a
// named accessor.
KelBool AppConfigurationDoNotChangeMicMasterVolumeEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolDoNotChangeMicMasterVolumeV01); }
// Tells whether TLS is configured for the Talvo proxy. It says nothing about a connection that is
// already open, as it is read from the record and not from a session.
KelBool AppConfigurationTalvoProxyTlsEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableTalvoProxyTLS); }
KelBool AppConfigurationEnableTalvoProxyTls(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableTalvoProxyTLS, 1, true); }
KelBool AppConfigurationDisableTalvoProxyTls(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableTalvoProxyTLS, 0, true); }
KelBool AppConfigurationLowBackgroundTimeoutEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableLowBackgroundTimeout); }
KelBool AppConfigurationEnableLowBackgroundTimeout(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLowBackgroundTimeout, 1, true); }
KelBool AppConfigurationDisableLowBackgroundTimeout(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLowBackgroundTimeout, 0, true); }
KelBool AppConfigurationLetterBoxScalingAllowed(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolAllowLetterBoxScaling); }
// Uses Allow and Disallow where other keys have Enable and Disable; the values passed are the same
// 1 and 0.
KelBool AppConfigurationAllowLetterBoxScaling(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolAllowLetterBoxScaling, 1, true); }
KelBool AppConfigurationDisallowLetterBoxScaling(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolAllowLetterBoxScaling, 0, true); }
KelBool AppConfigurationLogWindowEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableLogWindow); }
// All three setters of the log window pass false for the store flag, while those of logging itself
// pass true. Logging can thus stay on from one run to the next without the window being asked to
// come back.
KelBool AppConfigurationEnableLogWindow(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLogWindow, 1, false); }
KelBool AppConfigurationDisableLogWindow(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLogWindow, 0, false); }
KelBool AppConfigurationSetLogWindow(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableLogWindow, static_cast<KelUint8>(value & 0xff), false); }
// Returns a yes or no, not a measured energy: the key constant is
// kAppConfigBoolForceAudioCaptureEnergy, and the Force part is missing from the function's name.
KelBool AppConfigurationGetAudioCaptureEnergy(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolForceAudioCaptureEnergy); }
// Read-only by name. It reports the setting for the remote control interface, not whether a remote
// side is connected.
KelBool AppConfigurationRemoteControlEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableRemoteControlInterface); }
KelBool AppConfigurationAudioOnlyEnabled(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolEnableAudioOnly); }
// Audio-only, like the log window, is passed on with the store flag false, and the same goes for
// its Disable and Set forms. A session limited to audio therefore does not ask for later runs to
// be limited as well.
KelBool AppConfigurationEnableAudioOnly(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAudioOnly, 1, false); }
KelBool AppConfigurationDisableAudioOnly(AppConfiguration_ *config) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAudioOnly, 0, false); }
KelBool AppConfigurationSetAudioOnly(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolEnableAudioOnly, static_cast<KelUint8>(value & 0xff), false); }
KelBool AppConfigurationPortalIsCac2(AppConfiguration_ *config) { return AppConfigurationBoolGet_(config, kAppConfigBoolPortalIsCac2); }
// This one is asked to be stored, as the portal address and version are, so the three stay
// comparable after a restart. It has no Enable or Disable form, and the caller passes 1 or 0.
KelBool AppConfigurationSetPortalIsCac2(AppConfiguration_ *config, KelUint32 value) { return AppConfigurationBoolSet_(config, kAppConfigBoolPortalIsCac2, static_cast<KelUint8>(value & 0xff), true); }
