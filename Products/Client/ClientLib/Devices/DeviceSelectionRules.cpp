// The rules by which the manager selects: on a new device list, on the
// user's choice, for the system defaults, and the echo-cancellation and
// gain-control bits each microphone or speaker selection gives the selected
// microphone.
#include <string.h>


#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionDB.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManagerInternal.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"

namespace {

// The three device types these rules accept; DeviceSelectionManagerSetNewDeviceList turns down a
// record of any other type.
constexpr KelUint32 kRulesMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr KelUint32 kRulesSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr KelUint32 kRulesCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;

KelInt RulesLog() { return DeviceSelectionManagerLog(); }

bool RulesIsAudio(KelUint32 kind) { return kind == kRulesMic || kind == kRulesSpk; }

// Holds what a change to list (of kind) takes for the rest of a scope: both
// audio lists, microphone first, for a microphone or speaker, whose
// selections go together; else the list alone.
class RulesListLock {
  public:
    // For an audio kind the list argument is ignored and both audio lists are looked up. A list
    // that does not exist yet is skipped, so a caller that creates one must do so before it builds
    // the lock. The rules nest these locks on one thread, for example
    // DeviceSelectionManagerSetSelectedDevice into SelectOSDefaultAudioDevices into
    // SelectAecAndAgcForAudioDevice, so KelMutex has to allow its owner to lock it again.
    RulesListLock(KelUint32 kind, CurrentDeviceList_ *list) {
        if (RulesIsAudio(kind)) {
            first_ = CurrentListOf(kRulesMic);
            second_ = CurrentListOf(kRulesSpk);
        } else {
            first_ = list;
        }
        // The microphone list is locked before the speaker list wherever both are taken. Two
        // threads that took them in opposite orders could each wait for the other.
        if (first_ != nullptr) {
            KelMutexLock(&first_->mutex);
        }
        if (second_ != nullptr) {
            KelMutexLock(&second_->mutex);
        }
    }
    // Unlocks the pointers remembered by the constructor instead of looking the lists up again, so
    // a list created in the meantime is not unlocked without having been locked.
    ~RulesListLock() {
        if (second_ != nullptr) {
            KelMutexUnlock(&second_->mutex);
        }
        if (first_ != nullptr) {
            KelMutexUnlock(&first_->mutex);
        }
    }
    RulesListLock(const RulesListLock &) = delete;
    RulesListLock &operator=(const RulesListLock &) = delete;

  private:
    // Null means that nothing was locked in this position.
    CurrentDeviceList_ *first_ = nullptr;
    CurrentDeviceList_ *second_ = nullptr;
};

// Holds the audio lists, microphone first, for the rest of a scope.
class RulesAudioLocks : public RulesListLock {
  public:
    // The microphone kind picks the audio branch of the base constructor, which does not read the
    // null list.
    RulesAudioLocks() : RulesListLock(kRulesMic, nullptr) {}
};

// A record that frees itself.
struct RulesScoped {
    DeviceDetail_ d;
    // False when the record could not be constructed. The destructor then leaves d alone, and
    // users of the record test built before they touch d.
    bool built;
    explicit RulesScoped(KelAllocator *allocator) : built(DeviceDetailConstructDefault(&d, allocator) != nullptr) {}
    ~RulesScoped() {
        if (built) {
            DeviceDetailDestruct(&d);
        }
    }
    RulesScoped(const RulesScoped &) = delete;
    RulesScoped &operator=(const RulesScoped &) = delete;
};

// Ties a KelString to a scope, so the early returns in the rules below release it.
struct RulesScopedString {
    KelString s;
    explicit RulesScopedString(KelAllocator *allocator) { KelStringConstructDefault(&s, allocator); }
    ~RulesScopedString() { KelStringDestruct(&s); }
    RulesScopedString(const RulesScopedString &) = delete;
    RulesScopedString &operator=(const RulesScopedString &) = delete;
};

// Tells whether recommended devices go ahead of the other automatic rules. The startup value
// counts until startupOver is set, then the later value. With startup = 1 and later = 0, the first
// pair selection prefers recommended devices and the ones after it do not. SelectSingleList does
// not set startupOver, so a list without a partner does not use up the startup preference.
bool RulesPreferRecommended() {
    const DeviceSelectionPreference_ &p = DeviceSelectionManagerSelectionPreference;
    return p.startupOver ? p.later == 1 : p.startup == 1;
}

// Compares names exactly, including case, and the lowest index wins among entries of the same
// name. The result kDeviceIndexNone stands for no match; throughout these rules an index is valid
// only when it is below that value.
KelUint32 RulesFirstNamed(CurrentDeviceList_ *list, const char *name) {
    for (KelUint32 i = 0; i < ListSize(list) && i < kDeviceListMax; ++i) {
        if (strcmp(Str(&ListAt(list, i)->name), name) == 0) {
            return i;
        }
    }
    return kDeviceIndexNone;
}

// The entry takes the default device's identifier when it differs.
void RulesCorrectIdentifier(CurrentDeviceList_ *list, KelUint32 index, const KelString *id) {
    DeviceDetail_ *d = ListAt(list, index);
    // An empty identifier from the system says nothing about the device, so the entry keeps the
    // one it has.
    if (d != nullptr && KelStringGetCStr(id)[0] != '\0' && !KelStringEqual(&d->identifier, id)) {
        KEL_LOG_DEBUG(RulesLog(), "Correcting device id for %s old = %s new = %s", KindName(list->kind),
                      Str(&d->identifier), Str(id));
        KelStringAssign(&d->identifier, id);
    }
}

// Selects the configured kiosk device or nothing at all. There is no fallback to another device:
// both early returns leave the selection as the rebuild set it, which is kDeviceIndexNone.
void SelectKioskDevice(CurrentDeviceList_ *list) {
    RulesScoped kiosk(list->allocator);
    if (!kiosk.built || !DeviceSelectionManagerGetKioskDeviceDetail(list->kind, &kiosk.d)) {
        KEL_LOG_DEBUG(RulesLog(), "No kiosk devices of type %s selected", KindName(list->kind));
        return;
    }
    const KelUint32 at = DeviceSelectionIsDeviceInList(&list->devices, &kiosk.d);
    if (at >= kDeviceIndexNone) {
        KEL_LOG_INFO(RulesLog(), "Kiosk %s is not in device list - no selection is made", KindName(list->kind));
        return;
    }
    // Stored before the echo and gain step, because SelectAecAndAgcForAudioDevice works on
    // whichever microphone is selected at that moment.
    list->selected.store(at);
    if (list->kind == kRulesMic) {
        SelectAecAndAgcForAudioDevice(kSelectionCauseKioskMicrophone, 0);
        KEL_LOG_DEBUG(RulesLog(), "Kiosk mic selected is %s with properties = %d", Str(&ListAt(list, at)->name),
                      static_cast<int>(ListAt(list, at)->properties));
    } else {
        KEL_LOG_DEBUG(RulesLog(), "Kiosk %s selected is %s", KindName(list->kind), Str(&ListAt(list, at)->name));
    }
}

// Picks the camera for a freshly filled list by trying rules in turn, each running only while s is
// still kDeviceIndexNone: the record's own selection, a sole camera, the learned selection from
// the database, a recommended camera, the previous camera, and at last the first one. The caller
// holds the list's lock and has reset the selection.
void SelectCameraAfterRebuild(CurrentDeviceList_ *list, const TalvoClientRequestDevices_ *record,
                              DeviceSelectionListFlags_ flags, const DeviceDetail_ *previous) {
    if (SelectionMethod() == kSelectionMethodKiosk) {
        KEL_LOG_DEBUG(RulesLog(), "Working in Kiosk mode - Should select kiosk camera only");
        SelectKioskDevice(list);
        return;
    }
    const KelUint32 n = ListSize(list);
    KelUint32 s = kDeviceIndexNone;
    // The record's index also fits the list, because the rebuild copies entries in record order.
    // With three cameras an index of 1 is taken, while -1 or 3 is ignored and the next rules
    // decide.
    if (flags.useRecordSelection && record->selectedIndex >= 0 && static_cast<KelUint32>(record->selectedIndex) < n) {
        s = static_cast<KelUint32>(record->selectedIndex);
        KEL_LOG_DEBUG(RulesLog(), "Using previously selected camera = %s", Str(&ListAt(list, s)->name));
    }
    if (s == kDeviceIndexNone && n == 1) {
        s = 0;
        KEL_LOG_DEBUG(RulesLog(), "Modification of camera list led to selection of new camera= %s", Str(&ListAt(list, 0)->name));
    }
    if (s == kDeviceIndexNone) {
        s = DeviceSelectionDBSelectVideoDevice(&list->devices, nullptr);
        if (s < kDeviceIndexNone) {
            KEL_LOG_DEBUG(RulesLog(), "Modification of camera list led to selection of new camera= %s",
                          Str(&ListAt(list, s)->name));
        }
    }
    if (s == kDeviceIndexNone) {
        s = DeviceSelectionGetHighPreferredDevice(&list->devices, kRulesCam);
        if (s < kDeviceIndexNone) {
            KEL_LOG_DEBUG(RulesLog(), "Modification of camera list led to selection of recommended camera = %s",
                          Str(&ListAt(list, s)->name));
        }
    }
    // With keepPrevious and a known previous camera the decision ends here, found or not. If that
    // camera is gone, the list is left with no selection rather than falling through to the first
    // camera.
    if (s == kDeviceIndexNone && flags.keepPrevious && previous != nullptr) {
        s = DeviceSelectionIsDeviceInList(&list->devices, previous);
        if (s < kDeviceIndexNone) {
            KEL_LOG_DEBUG(RulesLog(), "Retained previous camera = %s after modification of camera list",
                          Str(&ListAt(list, s)->name));
        } else {
            KEL_LOG_DEBUG(RulesLog(), "Modification of camera list led to selection no camera");
        }
        list->selected.store(s);
        return;
    }
    if (s == kDeviceIndexNone && n > 0) {
        s = 0;
        KEL_LOG_DEBUG(RulesLog(), "Modification of camera list led to selection of first camera from list= %s",
                      Str(&ListAt(list, 0)->name));
    }
    // The choice is worked out in s and published once, so GetSelectedDeviceIndex, which reads
    // without the lock, does not see intermediate candidates.
    list->selected.store(s);
}

// Chooses for one audio list while the other audio list does not exist. The order is recommended
// (if preferred), sole device, system default, recommended (if not preferred), first in the list.
// For example, with two microphones, no preference and a system default whose name is not in the
// list, a recommended microphone is tried and then index 0 is used.
void SelectSingleList(CurrentDeviceList_ *list, KelBool initialising) {
    const bool mic = list->kind == kRulesMic;
    KelUint32 s = kDeviceIndexNone;
    const bool prefer = RulesPreferRecommended();
    if (prefer) {
        s = DeviceSelectionGetHighPreferredDevice(&list->devices, list->kind);
        if (s < kDeviceIndexNone) {
            KEL_LOG_DEBUG(RulesLog(), mic ? "Selecting the preferred microphone in the list = %s"
                                     : "Selecting the preferred speaker in the list = %s",
                          Str(&ListAt(list, s)->name));
        }
    }
    if (s == kDeviceIndexNone && ListSize(list) == 1) {
        s = 0;
        KEL_LOG_DEBUG(RulesLog(), mic ? "Selecting the only microphone in the list = %s"
                                 : "Selecting the only speaker in the list = %s",
                      Str(&ListAt(list, 0)->name));
    }
    if (s == kDeviceIndexNone) {
        RulesScopedString name(list->allocator);
        RulesScopedString id(list->allocator);
        // A default without a name cannot be matched against the list, so it counts as no default.
        if (TalvoClientGetOSDefaultDevice(list->kind, list->manager, &name.s, &id.s, initialising) &&
            Str(&name.s)[0] != '\0') {
            s = RulesFirstNamed(list, Str(&name.s));
            if (s < kDeviceIndexNone) {
                KEL_LOG_DEBUG(RulesLog(), mic ? "Selecting default system microphone = %s "
                                         : "Selecting default system speaker = %s ",
                              Str(&name.s));
                // The match was made by name alone, so the entry may still hold another
                // identifier; it takes over the one the system reports.
                RulesCorrectIdentifier(list, s, &id.s);
            }
        }
    }
    // When recommended devices are preferred they were already tried at the top without success,
    // so the search is not repeated.
    if (s == kDeviceIndexNone && !prefer) {
        s = DeviceSelectionGetHighPreferredDevice(&list->devices, list->kind);
    }
    if (s == kDeviceIndexNone && ListSize(list) > 0) {
        s = 0;
        KEL_LOG_DEBUG(RulesLog(), "Selecting first %s %s from the list", KindName(list->kind), Str(&ListAt(list, 0)->name));
    }
    list->selected.store(s);
    // Only a microphone carries the echo and gain bits. For a lone speaker list there is no
    // microphone list to update, so no call is needed.
    if (mic && s < kDeviceIndexNone) {
        SelectAecAndAgcForAudioDevice(kSelectionCauseAutomaticMicrophone, 0);
    }
}

// Selects index in list and records it as M or S.
void RulesPick(CurrentDeviceList_ *list, KelUint32 index, KelUint32 *slot) {
    // Keeps the stored selection and the caller's local index equal. The steps of SelectPair test
    // one or the other, so a change to just one would make them disagree. Passing kDeviceIndexNone
    // clears both.
    list->selected.store(index);
    *slot = index;
}

// Chooses microphone and speaker together after own was rebuilt, since the devices of one set
// belong together. Steps run from the most specific knowledge to the least, and m and s hold the
// choices so far. The caller holds both locks, has reset own's selection and makes sure that
// neither list is empty.
void SelectPair(CurrentDeviceList_ *own, CurrentDeviceList_ *partner, KelBool initialising,
                DeviceSelectionListFlags_ flags, const DeviceDetail_ *previous) {
    // own may be of either kind. The steps that treat both sides alike use own and partner, and
    // those that need to know the kind use mics and spks.
    CurrentDeviceList_ *mics = own->kind == kRulesMic ? own : partner;
    CurrentDeviceList_ *spks = own->kind == kRulesSpk ? own : partner;
    KelUint32 m = kDeviceIndexNone;
    KelUint32 s = kDeviceIndexNone;
    auto slotOf = [&](CurrentDeviceList_ *l) { return l == mics ? &m : &s; };
    // 1. The partner's previous device.
    RulesScoped partnerPrevious(own->allocator);
    bool havePartnerPrevious = false;
    // The copy has to be made before the partner's selection is cleared below, because
    // SelectedEntry finds nothing after that.
    if (const DeviceDetail_ *p = SelectedEntry(partner); p != nullptr && partnerPrevious.built) {
        havePartnerPrevious = DeviceDetailAssign(&partnerPrevious.d, p) != nullptr;
    }
    // The partner is chosen anew as well. The recommended step fills only lists whose stored
    // selection is kDeviceIndexNone, so a leftover selection here would shut the partner out of
    // it.
    partner->selected.store(kDeviceIndexNone);
    // 2. The union.
    KelVector_DeviceDetail_ all;
    KelVectorConstructDefault(&all, own->allocator);
    if (!CreateVectorUnionSet(&spks->devices, &mics->devices, &all)) {
        KelVectorDestruct(&all);
        return;
    }
    // 3. The learned sets.
    RulesScoped learnedMic(own->allocator);
    RulesScoped learnedSpk(own->allocator);
    KelUint32 um = kDeviceIndexNone;
    KelUint32 us = kDeviceIndexNone;
    // The database matches against the union of both lists. um and us are positions in that union
    // and do not fit either single list, so the learned records are looked up again in spks and
    // mics.
    if (learnedMic.built && learnedSpk.built &&
        DeviceSelectionDBSelectAudioDevices(&all, &um, &us, &learnedMic.d, &learnedSpk.d)) {
        KelVectorDestruct(&all);
        RulesPick(spks, DeviceSelectionIsDeviceInList(&spks->devices, &learnedSpk.d), &s);
        RulesPick(mics, DeviceSelectionIsDeviceInList(&mics->devices, &learnedMic.d), &m);
        // A learned set brings its own echo and gain bits, which are put on the list entry as they
        // are. This path therefore returns without calling SelectAecAndAgcForAudioDevice, which
        // would work them out afresh.
        if (DeviceDetail_ *d = ListAt(mics, m); d != nullptr) {
            d->properties = learnedMic.d.properties;
        }
        KEL_LOG_DEBUG(RulesLog(),
                      "Modification of %s list led to selection of microphone = %s & speaker = %s from DB, "
                      "properties = %d",
                      KindName(own->kind), Str(&learnedMic.d.name), Str(&learnedSpk.d.name),
                      static_cast<int>(learnedMic.d.properties));
        // The first pair selection ends the startup phase; from now on RulesPreferRecommended
        // reads the later value.
        DeviceSelectionManagerSelectionPreference.startupOver = true;
        return;
    }
    KelVectorDestruct(&all);
    // 4. Recommended devices.
    const bool prefer = RulesPreferRecommended();
    // Fills whichever side is still open with its recommended device and leaves a side that has a
    // selection untouched. It runs here or as step 8, depending on the preference.
    auto recommended = [&] {
        for (CurrentDeviceList_ *l : {own, partner}) {
            if (l->selected.load() == kDeviceIndexNone) {
                const KelUint32 r = DeviceSelectionGetHighPreferredDevice(&l->devices, l->kind);
                if (r < kDeviceIndexNone) {
                    RulesPick(l, r, slotOf(l));
                }
            }
        }
    };
    if (prefer) {
        recommended();
    }
    // 5. The previous devices.
    bool retained = false;
    // Entered when either side is still open, but it then sets own, and the partner if its
    // previous device is known, even where step 4 had already picked. A previous device that is no
    // longer listed resets its side to kDeviceIndexNone and leaves it to the later steps.
    if ((m == kDeviceIndexNone || s == kDeviceIndexNone) && flags.keepPrevious && previous != nullptr) {
        const KelUint32 at = DeviceSelectionIsDeviceInList(&own->devices, previous);
        RulesPick(own, at, slotOf(own));
        if (own == mics && at < kDeviceIndexNone) {
            // The rebuilt entry holds the properties from the record, so the bits the microphone
            // had before the rebuild are copied back.
            ListAt(own, at)->properties = previous->properties;
        }
        if (havePartnerPrevious) {
            const KelUint32 pat = DeviceSelectionIsDeviceInList(&partner->devices, &partnerPrevious.d);
            RulesPick(partner, pat, slotOf(partner));
            if (partner == mics && pat < kDeviceIndexNone) {
                ListAt(partner, pat)->properties = partnerPrevious.d.properties;
            }
            // Keeps the last step from handing the earlier pair to FinalizeAudioDeviceSelection,
            // which could swap it for another.
            retained = true;
        }
    }
    // 6. Lists of one device.
    if ((m == kDeviceIndexNone || s == kDeviceIndexNone) && ListSize(own) == 1) {
        RulesPick(own, 0, slotOf(own));
    }
    if ((m == kDeviceIndexNone || s == kDeviceIndexNone) && ListSize(partner) == 1) {
        RulesPick(partner, 0, slotOf(partner));
    }
    // 7. The system defaults.
    if (m == kDeviceIndexNone || s == kDeviceIndexNone) {
        RulesScopedString micName(own->allocator);
        RulesScopedString micId(own->allocator);
        RulesScopedString spkName(own->allocator);
        RulesScopedString spkId(own->allocator);
        const bool haveMic = TalvoClientGetOSDefaultDevice(kRulesMic, mics->manager, &micName.s, &micId.s, initialising);
        const bool haveSpk = TalvoClientGetOSDefaultDevice(kRulesSpk, spks->manager, &spkName.s, &spkId.s, initialising);
        // Both defaults have to be available; if the system names just one of them, the step
        // changes nothing and the next steps decide.
        if (haveMic && haveSpk) {
            // Noted before the lookups fill m and s; it affects only whether the log line reports
            // a default pair.
            const bool bothEmpty = m == kDeviceIndexNone && s == kDeviceIndexNone;
            // A side chosen by an earlier step keeps its device, and the system default fills only
            // the open one.
            if (m == kDeviceIndexNone) {
                m = RulesFirstNamed(mics, Str(&micName.s));
            }
            if (s == kDeviceIndexNone) {
                s = RulesFirstNamed(spks, Str(&spkName.s));
            }
            if (bothEmpty && m < kDeviceIndexNone && s < kDeviceIndexNone) {
                KEL_LOG_DEBUG(RulesLog(), "Selecting default system microphone = %s & default speaker = %s",
                              Str(&micName.s), Str(&spkName.s));
            }
            // m and s were assigned directly here instead of through RulesPick, so the stored
            // selections are brought back in line. Step 8 reads those to find open sides.
            mics->selected.store(m);
            spks->selected.store(s);
            // The identifier is corrected whenever the selected name equals the default's,
            // including when an earlier step made the selection.
            if (s < kDeviceIndexNone && strcmp(Str(&ListAt(spks, s)->name), Str(&spkName.s)) == 0) {
                RulesCorrectIdentifier(spks, s, &spkId.s);
            }
            if (m < kDeviceIndexNone && strcmp(Str(&ListAt(mics, m)->name), Str(&micName.s)) == 0) {
                RulesCorrectIdentifier(mics, m, &micId.s);
            }
        }
    }
    // 8. Recommended devices, when not preferred.
    if (!prefer) {
        recommended();
    }
    // 9, 10. The first devices.
    if (s == kDeviceIndexNone && ListSize(spks) > 0) {
        RulesPick(spks, 0, &s);
        KEL_LOG_DEBUG(RulesLog(), "Selecting first speaker %s from the list", Str(&ListAt(spks, 0)->name));
    }
    if (m == kDeviceIndexNone && ListSize(mics) > 0) {
        RulesPick(mics, 0, &m);
        KEL_LOG_DEBUG(RulesLog(), "Selecting first microphone %s from the list", Str(&ListAt(mics, 0)->name));
    }
    // 11.
    if (m == kDeviceIndexNone && s == kDeviceIndexNone) {
        KEL_LOG_DEBUG(RulesLog(), "No Mic and Speaker could be selected after device list modification");
    } else if (m == kDeviceIndexNone) {
        KEL_LOG_DEBUG(RulesLog(), "No mic could be selected after device list modification. Selected speaker = %s",
                      Str(&ListAt(spks, s)->name));
    } else if (s == kDeviceIndexNone) {
        KEL_LOG_DEBUG(RulesLog(), "No speaker could be selected after device list modification. Selected mic = %s",
                      Str(&ListAt(mics, m)->name));
    } else {
        // The final check of the pair gets copies of the indexes and records, so m and s stay as
        // they are unless it succeeds and reports different positions. If m = 2 and s = 0 come
        // back as 1 and 0, both are picked again as the new pair.
        if (!retained) {
            RulesScoped mic(own->allocator);
            RulesScoped spk(own->allocator);
            if (mic.built && spk.built && DeviceDetailAssign(&mic.d, ListAt(mics, m)) != nullptr &&
                DeviceDetailAssign(&spk.d, ListAt(spks, s)) != nullptr) {
                KelUint32 fm = m;
                KelUint32 fs = s;
                if (FinalizeAudioDeviceSelection(&mics->devices, &spks->devices, &fm, &fs, &mic.d, &spk.d) &&
                    (fm != m || fs != s)) {
                    RulesPick(mics, fm, &m);
                    RulesPick(spks, fs, &s);
                }
            }
        }
        // Called once both sides are final, because the echo decision depends on the combination
        // of the two selected devices.
        SelectAecAndAgcForAudioDevice(kSelectionCauseAutomaticMicrophone, 0);
        KEL_LOG_DEBUG(RulesLog(), "Modification of %s list led to selection of microphone = %s & speaker = %s properties = %d",
                      KindName(own->kind), Str(&ListAt(mics, m)->name), Str(&ListAt(spks, s)->name),
                      static_cast<int>(ListAt(mics, m)->properties));
    }
    DeviceSelectionManagerSelectionPreference.startupOver = true;
}

// Decides which rule set applies to a rebuilt audio list. Kiosk mode comes first, then the two
// system default methods, then the selection named in the record, and only then the automatic
// choice for a single list or a pair. The caller holds both audio locks and has reset the list's
// selection, so a return without a choice means that nothing is selected.
void SelectAudioAfterRebuild(CurrentDeviceList_ *list, CurrentDeviceList_ *partner,
                             const TalvoClientRequestDevices_ *record, DeviceSelectionListFlags_ flags,
                             const DeviceDetail_ *previous) {
    const KelUint32 method = SelectionMethod();
    const char *kind = KindName(list->kind);
    if (method == kSelectionMethodKiosk) {
        KEL_LOG_DEBUG(RulesLog(), "Working in Kiosk mode - Should select kiosk audio devices only");
        SelectKioskDevice(list);
        return;
    }
    if (method == kSelectionMethodOsDefault || method == kSelectionMethodOsDefaultWithChoice) {
        // Without the keep flag, both audio lists are selected again, not just the one that
        // changed.
        if (!flags.keepPreviousInOsDefaultMethods) {
            SelectOSDefaultAudioDevices(flags.initialising);
            return;
        }
        const KelUint32 at =
            previous != nullptr ? DeviceSelectionIsDeviceInList(&list->devices, previous) : kDeviceIndexNone;
        // The keep flag rules out a substitute: if the previous device is gone, the list stays
        // without a selection.
        if (at >= kDeviceIndexNone) {
            KEL_LOG_WARNING(RulesLog(), "Modification of %s list led to selecting no device", kind);
            return;
        }
        list->selected.store(at);
        if (list->kind == kRulesMic) {
            // The entry was refilled from the record, so the echo and gain bits of the previous
            // selection are carried over. They are not evaluated again on this path.
            ListAt(list, at)->properties = previous->properties;
            KEL_LOG_DEBUG(RulesLog(), "Modification of %s list led to selecting existing %s =  %s with properties = %d",
                          kind, kind, Str(&ListAt(list, at)->name), static_cast<int>(previous->properties));
        } else {
            KEL_LOG_DEBUG(RulesLog(), "Modification of %s list led to selecting existing %s =  %s", kind, kind,
                          Str(&ListAt(list, at)->name));
        }
        return;
    }
    // An index outside the list is ignored, and the automatic rules take over.
    if (flags.useRecordSelection && record->selectedIndex >= 0 &&
        static_cast<KelUint32>(record->selectedIndex) < ListSize(list)) {
        list->selected.store(static_cast<KelUint32>(record->selectedIndex));
        if (list->kind == kRulesMic) {
            // Takes the echo and gain bits from the configuration instead of judging the pair.
            SelectAecAndAgcForAudioDevice(kSelectionCauseRecordMicrophone, 0);
        }
        DeviceSelectionManagerSelectionPreference.startupOver = true;
        KEL_LOG_DEBUG(RulesLog(), "Modification %s list led to selecting previously selected %s = %s", kind, kind,
                      Str(&SelectedEntry(list)->name));
        return;
    }
    // A partner that exists but is empty leads to no selection yet. When the partner's own list is
    // filled under the automatic method, SelectPair runs from that side and chooses for both.
    if (partner == nullptr) {
        SelectSingleList(list, flags.initialising);
    } else if (ListSize(partner) > 0) {
        SelectPair(list, partner, flags.initialising, flags, previous);
    }
}

// Compares the devices regardless of order: with equal counts, each record entry has to be found
// somewhere in the list. A record of A, B against a list of B, A counts as unchanged. Properties
// are not compared, so a record that differs in nothing else is taken in only with flags.rebuild.
bool RulesListChanged(CurrentDeviceList_ *list, const TalvoClientRequestDevices_ *record) {
    if (record->count != ListSize(list)) {
        return true;
    }
    for (KelUint32 i = 0; i < record->count && i < kDeviceListMax; ++i) {
        const TalvoClientDeviceEntry_ *e = &record->devices[i];
        bool found = false;
        for (const DeviceDetail_ *d = list->devices.begin; d != list->devices.end && !found; ++d) {
            found = DeviceSelectionManagerIsSameDevice(list->kind, Str(&d->name), Str(&d->identifier), e->name,
                                                       e->identifier);
        }
        if (!found) {
            return true;
        }
    }
    return false;
}

// Compares the selected devices by name and identifier, ignoring case, and not by index, because
// record and list may hold the same devices in a different order. If either side has no usable
// selection there is nothing to compare and the answer is false.
bool RulesSelectionDiffers(CurrentDeviceList_ *list, const TalvoClientRequestDevices_ *record) {
    const KelUint32 n = ListSize(list);
    const KelUint32 s = list->selected.load();
    if (record->selectedIndex < 0 || record->selectedIndex >= 30 ||
        static_cast<KelUint32>(record->selectedIndex) >= record->count || n == 0 || s >= kDeviceIndexNone || s >= n) {
        return false;
    }
    const TalvoClientDeviceEntry_ *e = &record->devices[record->selectedIndex];
    const DeviceDetail_ *d = ListAt(list, s);
    return KelStrCaseCmp(e->name, Str(&d->name)) != 0 || KelStrCaseCmp(e->identifier, Str(&d->identifier)) != 0;
}

}  // namespace

// Takes over a device list reported by the client and selects from it. The result tells whether
// the record was accepted, not whether a device was selected: an unchanged list and an empty one
// both return true. False is returned for null arguments, before initialisation, for an unknown
// type, or when the list cannot be created.
KelBool DeviceSelectionManagerSetNewDeviceList(KelAllocator *allocator, const TalvoClientRequestDevices_ *record,
                                               DeviceSelectionListFlags_ flags, void *manager) {
    if (allocator == nullptr || record == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "Invalid parameters");
        return false;
    }
    if (!DeviceSelectionManagerInit.load()) {
        KEL_LOG_DEBUG(RulesLog(), "Device selection manager is not ready to update device list.");
        return false;
    }
    const KelUint32 kind = record->deviceType;
    if (kind != kRulesMic && kind != kRulesSpk && kind != kRulesCam) {
        KEL_LOG_DEBUG(RulesLog(), "Device type %u is unknown", kind);
        return false;
    }
    // Fetched or created before RulesListLock is built, because that class can lock only lists
    // that already exist.
    CurrentDeviceList_ *list = CurrentListGetOrCreate(allocator, kind, manager);
    if (list == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "Current device list construct failed for %s", KindName(kind));
        return false;
    }
    RulesListLock lock(kind, list);
    list->manager = manager;
    CurrentDeviceList_ *partner = kind == kRulesMic ? CurrentListOf(kRulesSpk) : kind == kRulesSpk ? CurrentListOf(kRulesMic) : nullptr;

    // Each of three things causes a rebuild: other devices, the caller's demand, or, if the
    // record's selection is to be used, a different selected device among the same ones.
    const bool rebuild = RulesListChanged(list, record) || flags.rebuild ||
                         (flags.useRecordSelection && RulesSelectionDiffers(list, record));
    if (!rebuild) {
        KEL_LOG_DEBUG(RulesLog(), "Device list is NOT changed");
        DeviceSelectionCurrentDeviceListDump(list);
        return true;
    }
    RulesScoped previous(allocator);
    bool havePrevious = false;
    // SelectedEntry points into the vector that is cleared next, so the rules need a copy to
    // recognise the previous device in the new list.
    if (const DeviceDetail_ *p = SelectedEntry(list); p != nullptr && previous.built) {
        havePrevious = DeviceDetailAssign(&previous.d, p) != nullptr;
    }
    KelVectorClear(&list->devices);
    RulesScoped entry(allocator);
    // A single record is refilled for each push. Entries beyond kDeviceListMax are dropped, and if
    // the record could not be constructed the list stays empty and is handled below.
    for (KelUint32 i = 0; i < record->count && i < kDeviceListMax && entry.built; ++i) {
        const TalvoClientDeviceEntry_ *e = &record->devices[i];
        // The length is bounded by the size of the array, so a field filled to its last byte
        // without a terminator is not read past its end.
        KelStringAssignCStrLen(&entry.d.identifier, e->identifier, strnlen(e->identifier, sizeof e->identifier));
        KelStringAssignCStrLen(&entry.d.name, e->name, strnlen(e->name, sizeof e->name));
        entry.d.properties = e->properties;
        KelVectorPushBack(&list->devices, &entry.d);
    }
    // The old index means nothing in the new list. The rules rely on this reset: several of them
    // return without storing anything when they find no device.
    list->selected.store(kDeviceIndexNone);
    if (KelVectorEmpty(&list->devices)) {
        KEL_LOG_DEBUG(RulesLog(), "Failed to create new device list");
        DeviceSelectionCurrentDeviceListDump(list);
        return true;
    }
    const DeviceDetail_ *prev = havePrevious ? &previous.d : nullptr;
    if (kind == kRulesCam) {
        SelectCameraAfterRebuild(list, record, flags, prev);
    } else {
        SelectAudioAfterRebuild(list, partner, record, flags, prev);
    }
    // Lists reported during initialisation are not stored. Otherwise the partner is stored too,
    // since the pair and system default rules may have changed its selection.
    if (!flags.initialising) {
        DeviceSelectionStoreDeviceList(list);
        if (partner != nullptr) {
            DeviceSelectionStoreDeviceList(partner);
        }
    }
    DeviceSelectionCurrentDeviceListDump(list);
    return true;
}

// Selects the device the user chose for the system default methods, if it is listed. The result
// kDeviceIndexNone tells the caller to try its next rule. For audio kinds the caller must already
// hold both lists: this locks just its own list, and from a speaker the echo step would then take
// the microphone lock second, against the common order.
KelUint32 SelectUserSelectedOsDefaultDevice(KelUint32 kind, KelBool initialising) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "No devices of type %s in current device list", KindName(kind));
        return kDeviceIndexNone;
    }
    KelMutexLocker lock(&list->mutex);
    RulesScoped choice(list->allocator);
    if (!choice.built || !DeviceSelectionManagerGetOsDefaultDeviceDetail(kind, &choice.d)) {
        return kDeviceIndexNone;
    }
    const KelUint32 at = DeviceSelectionIsDeviceInList(&list->devices, &choice.d);
    if (at >= kDeviceIndexNone) {
        return kDeviceIndexNone;
    }
    // Selecting the same device again leaves the stored key and the echo and gain bits untouched.
    if (list->selected.load() == at) {
        KEL_LOG_INFO(RulesLog(), "Selected %s is same - %s", KindName(kind), Str(&ListAt(list, at)->name));
        return at;
    }
    list->selected.store(at);
    if (kind == kRulesMic) {
        // The cause for initialisation lets the echo step keep the configured settings if this is
        // the microphone saved earlier; the other cause always judges the pair anew.
        SelectAecAndAgcForAudioDevice(
            initialising ? kSelectionCauseInitUserOsDefaultMicrophone : kSelectionCauseUserOsDefaultMicrophone, 0);
    } else if (!initialising) {
        SelectAecAndAgcForAudioDevice(kSelectionCauseUserOsDefaultSpeaker, 0);
        KEL_LOG_INFO(RulesLog(), "Selecting user specified %s %s in OS default mode", KindName(kind),
                     Str(&ListAt(list, at)->name));
    }
    WriteSelectionKey(list);
    return at;
}

// Selects the device the system reports as its default, found by name, and returns
// kDeviceIndexNone if there is none or it is not listed. It needs the same locks from its caller
// as SelectUserSelectedOsDefaultDevice.
KelUint32 SelectOSDefaultDevice(KelUint32 kind, KelBool initialising) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        return kDeviceIndexNone;
    }
    KelMutexLocker lock(&list->mutex);
    RulesScopedString name(list->allocator);
    RulesScopedString id(list->allocator);
    if (!TalvoClientGetOSDefaultDevice(kind, list->manager, &name.s, &id.s, initialising) ||
        Str(&name.s)[0] == '\0') {
        return kDeviceIndexNone;
    }
    const KelUint32 at = RulesFirstNamed(list, Str(&name.s));
    if (at >= kDeviceIndexNone) {
        return kDeviceIndexNone;
    }
    if (list->selected.load() == at) {
        KEL_LOG_INFO(RulesLog(), "Selected %s is same - %s", KindName(kind), Str(&name.s));
        return at;
    }
    list->selected.store(at);
    // Only the virtual entry has its identifier replaced here. It stands for whichever device is
    // the current default, so its identifier has to follow that device.
    if (KelStrCaseCmp(Str(&ListAt(list, at)->name), kVirtualOsDefaultName) == 0) {
        RulesCorrectIdentifier(list, at, &id.s);
    }
    if (kind == kRulesMic) {
        SelectAecAndAgcForAudioDevice(
            initialising ? kSelectionCauseInitOsDefaultMicrophone : kSelectionCauseOsDefaultMicrophone, 0);
    } else if (!initialising) {
        KEL_LOG_INFO(RulesLog(), "Selecting default system speaker = %s ", Str(&name.s));
        SelectAecAndAgcForAudioDevice(kSelectionCauseOsDefaultSpeaker, 0);
    }
    WriteSelectionKey(list);
    return at;
}

// The last resort, for cameras as well as audio. It has no check for an unchanged selection, so
// the key is written even when index 0 was already selected. It returns 0, or kDeviceIndexNone for
// a missing or empty list.
KelUint32 SelectFirstDeviceInList(KelUint32 kind, KelBool initialising) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        return kDeviceIndexNone;
    }
    KelMutexLocker lock(&list->mutex);
    if (ListSize(list) == 0) {
        KEL_LOG_ERROR(RulesLog(), "There are no device of type %d to select", static_cast<int>(kind));
        return kDeviceIndexNone;
    }
    list->selected.store(0);
    WriteSelectionKey(list);
    const char *name = Str(&ListAt(list, 0)->name);
    if (kind == kRulesSpk) {
        KEL_LOG_DEBUG(RulesLog(), "Selecting first speaker %s from the device list", name);
        // As in the other rules, a speaker chosen during initialisation leaves the microphone's
        // bits alone, while a microphone gets its bits in both cases.
        if (!initialising) {
            SelectAecAndAgcForAudioDevice(kSelectionCauseFirstSpeaker, 0);
        }
    } else if (kind == kRulesMic) {
        SelectAecAndAgcForAudioDevice(initialising ? kSelectionCauseInitFirstMicrophone : kSelectionCauseFirstMicrophone,
                                      0);
        KEL_LOG_DEBUG(RulesLog(), "Selecting first microphone in device list = %s & set properties to %d", name,
                      static_cast<int>(ListAt(list, 0)->properties));
    } else {
        KEL_LOG_DEBUG(RulesLog(), "Selecting first camera %s from the device list", name);
    }
    return 0;
}

// Runs the chain of user's choice, system default and first device for each audio kind. The
// microphone goes first, so the evaluation for the speaker already sees the new microphone. The
// result is true if at least one side has a device: with no microphone and speaker 2 it is true.
KelBool SelectOSDefaultAudioDevices(KelBool initialising) {
    // Held over the whole chain, so no other thread can change a list between two rules or between
    // the two kinds.
    RulesAudioLocks locks;
    bool any = false;
    for (KelUint32 kind : {kRulesMic, kRulesSpk}) {
        KelUint32 at = SelectUserSelectedOsDefaultDevice(kind, initialising);
        if (at == kDeviceIndexNone) {
            at = SelectOSDefaultDevice(kind, initialising);
        }
        // During initialisation the first device is not taken as a substitute, so a kind may end
        // up without a selection.
        if (at == kDeviceIndexNone && !initialising) {
            at = SelectFirstDeviceInList(kind, initialising);
        }
        any = any || at < kDeviceIndexNone;
    }
    return any;
}

// Differs from SelectOSDefaultAudioDevices in two ways: the user's own choice is not consulted,
// and the first device is taken even while initialising.
KelBool DeviceSelectionManagerSelectCurrentOSDefaultAudioDevices(KelBool initialising) {
    RulesAudioLocks locks;
    bool any = false;
    for (KelUint32 kind : {kRulesMic, kRulesSpk}) {
        KelUint32 at = SelectOSDefaultDevice(kind, initialising);
        if (at == kDeviceIndexNone) {
            at = SelectFirstDeviceInList(kind, initialising);
        }
        any = any || at < kDeviceIndexNone;
    }
    return any;
}

// The full chain for one audio kind, outside initialisation. A camera or unknown type gets
// kDeviceIndexNone, as does a list that is missing or empty.
KelUint32 DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice(KelUint32 kind) {
    if (!RulesIsAudio(kind)) {
        KEL_LOG_ERROR(RulesLog(), "Device type %u is unknown", kind);
        return kDeviceIndexNone;
    }
    RulesAudioLocks locks;
    KelUint32 at = SelectUserSelectedOsDefaultDevice(kind, false);
    if (at == kDeviceIndexNone) {
        at = SelectOSDefaultDevice(kind, false);
    }
    if (at == kDeviceIndexNone) {
        at = SelectFirstDeviceInList(kind, false);
    }
    return at;
}

// Like the function above, but the caller names the system default instead of having it queried.
// The user's own choice still goes before the given name.
KelUint32 DeviceSelectionManagerSelectGivenOSDefaultAudioDevice(KelUint32 kind, const char *name) {
    if (!RulesIsAudio(kind)) {
        KEL_LOG_ERROR(RulesLog(), "Device type %u is unknown", kind);
        return kDeviceIndexNone;
    }
    RulesAudioLocks locks;
    KelUint32 at = SelectUserSelectedOsDefaultDevice(kind, false);
    if (at < kDeviceIndexNone) {
        return at;
    }
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (name == nullptr || name[0] == '\0') {
        KEL_LOG_ERROR(RulesLog(), "device name is invalid");
    } else if (list != nullptr && (at = RulesFirstNamed(list, name)) < kDeviceIndexNone) {
        if (list->selected.load() == at) {
            KEL_LOG_INFO(RulesLog(), "Selected %s is same - %s", KindName(kind), name);
            return at;
        }
        list->selected.store(at);
        // Both causes judge the microphone and speaker as a pair, so the selection has to be
        // stored already.
        SelectAecAndAgcForAudioDevice(kind == kRulesMic ? kSelectionCauseOsDefaultMicrophone : kSelectionCauseOsDefaultSpeaker,
                                      0);
        WriteSelectionKey(list);
        return at;
    }
    return SelectFirstDeviceInList(kind, false);
}

namespace {

// The kiosk and method 3 user selections.
KelBool KioskModeSetSelectedDevice(CurrentDeviceList_ *list, KelUint32 index) {
    KEL_LOG_INFO(RulesLog(), "Working in Kiosk mode - Should select kiosk camera only");
    const KelUint32 kind = list->kind;
    // kDeviceIndexNone is a request to clear the selection and is tested before the range check,
    // which would otherwise report it as an error. Clearing returns false because no device is
    // selected afterwards.
    if (index == kDeviceIndexNone) {
        list->selected.store(kDeviceIndexNone);
        SetSelectedKey(kind, "");
        return false;
    }
    if (index >= ListSize(list)) {
        KEL_LOG_ERROR(RulesLog(), "Device is not in current list.");
        return false;
    }
    list->selected.store(index);
    DeviceDetail_ *d = ListAt(list, index);
    if (kind == kRulesMic) {
        d->properties |= kDeviceMicrophone;
        SelectAecAndAgcForAudioDevice(kSelectionCauseKioskMicrophone, 0);
    } else if (kind == kRulesSpk) {
        d->properties |= kDeviceSpeaker;
    }
    // The size is the 1,025 bytes that SelectionText may fill.
    char text[1025];
    SelectionText(d, text);
    const bool ok = kind == kRulesCam   ? AppConfigurationSetSelectedCameraKioskMode(&appConfig, text)
                    : kind == kRulesMic ? AppConfigurationSetSelectedMicKioskMode(&appConfig, text)
                                   : AppConfigurationSetSelectedSpkKioskMode(&appConfig, text);
    // A failed write of the kiosk key is only logged. The selection stands, the usual key is still
    // written and the function returns true.
    if (!ok) {
        KEL_LOG_ERROR(RulesLog(), "AppConfigurationSetSelected%sKioskMode() returned error!", KindName(kind));
    }
    SetSelectedKey(kind, text);
    KEL_LOG_INFO(RulesLog(), "Selecting %s with device name = %s properties = %d", KindName(kind), Str(&d->name),
                 static_cast<int>(d->properties));
    return true;
}

// Writes the speaker key for anything that is not a microphone, so callers must pass an audio
// kind.
KelBool SetOsDefaultModeKey(KelUint32 kind, const char *text) {
    const bool ok = kind == kRulesMic ? AppConfigurationSetSelectedMicOsDefaultMode(&appConfig, text)
                                 : AppConfigurationSetSelectedSpkOsDefaultMode(&appConfig, text);
    if (!ok) {
        KEL_LOG_ERROR(RulesLog(), "AppConfigurationSetSelected%sOsDefaultMode() returned error!", KindName(kind));
    }
    return ok;
}

// Applies the user's choice where the system default normally decides but the user may differ from
// it. The caller holds both audio locks and passes an audio list.
KelBool OsDefaultModeSetSelectedDevice(CurrentDeviceList_ *list, KelUint32 index) {
    const KelUint32 kind = list->kind;
    if (index == kDeviceIndexNone) {
        list->selected.store(kDeviceIndexNone);
        SetSelectedKey(kind, "");
        SetOsDefaultModeKey(kind, "");
        return false;
    }
    if (index >= ListSize(list)) {
        KEL_LOG_ERROR(RulesLog(), "Device is not in current list.");
        return false;
    }
    DeviceDetail_ *d = ListAt(list, index);
    char text[1025];
    SelectionText(d, text);
    RulesScopedString name(list->allocator);
    RulesScopedString id(list->allocator);
    // If the pick has the same name as the current system default, the key of this mode is emptied
    // instead of recording the pick; any other device is recorded there. The usual selection key
    // receives the text in both cases.
    if (TalvoClientGetOSDefaultDevice(kind, list->manager, &name.s, &id.s, false) && Str(&name.s)[0] != '\0' &&
        strcmp(Str(&name.s), Str(&d->name)) == 0) {
        KEL_LOG_INFO(RulesLog(), "User selected %s is the current OS default device", KindName(kind));
        SetOsDefaultModeKey(kind, "");
    } else {
        SetOsDefaultModeKey(kind, text);
        KEL_LOG_INFO(RulesLog(), "User selected %s is not current OS default device. Device selection mode is OS default",
                     KindName(kind));
    }
    list->selected.store(index);
    SetSelectedKey(kind, text);
    if (kind == kRulesMic) {
        d->properties |= kDeviceMicrophone;
        // Takes the echo and gain bits from the configuration and does not judge the pair.
        SelectAecAndAgcForAudioDevice(kSelectionCauseUserOsDefaultModeMicrophone, 0);
    } else {
        d->properties |= kDeviceSpeaker;
    }
    KEL_LOG_INFO(RulesLog(), "User selected %s with device name = %s properties = %d in OS default mode", KindName(kind),
                 Str(&d->name), static_cast<int>(d->properties));
    return true;
}

}  // namespace

// Applies the user's choice according to the selection method. An index of kDeviceIndexNone clears
// the selection and returns false. During a conference the automatic path also teaches the choice
// to the database, and the result then reports that update: false can come back although the
// device was selected.
KelBool DeviceSelectionManagerSetSelectedDevice(KelUint32 kind, KelUint32 index, KelBool inConference) {
    CurrentDeviceList_ *list = CurrentListOf(kind);
    if (list == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "Current device list for device type %s is NULL.", KindName(kind));
        return false;
    }
    RulesListLock lock(kind, list);
    const KelUint32 method = SelectionMethod();
    if (method == kSelectionMethodKiosk) {
        return KioskModeSetSelectedDevice(list, index);
    }
    // Here the system decides, so the index is disregarded, the defaults are applied again and
    // false tells the caller that the choice was not taken.
    if (method == kSelectionMethodOsDefault && RulesIsAudio(kind)) {
        SelectOSDefaultAudioDevices(false);
        return false;
    }
    if (method == kSelectionMethodOsDefaultWithChoice && RulesIsAudio(kind)) {
        return OsDefaultModeSetSelectedDevice(list, index);
    }
    if (index == kDeviceIndexNone) {
        list->selected.store(kDeviceIndexNone);
        SetSelectedKey(kind, "");
        return false;
    }
    if (index >= ListSize(list)) {
        KEL_LOG_DEBUG(RulesLog(), "Device is not in current list.");
        return false;
    }
    KelUint32 carried = 0;
    if (kind == kRulesMic) {
        carried = kDeviceMicrophone;
        // Read before the new index is stored, while SelectedEntry still gives the old microphone.
        // Its echo and gain bits are handed on to the new one.
        if (const DeviceDetail_ *before = SelectedEntry(list); before != nullptr) {
            carried |= before->properties;
        }
    }
    list->selected.store(index);
    DeviceDetail_ *d = ListAt(list, index);
    if (kind == kRulesMic) {
        // This cause only adds bits. If the old microphone had echo cancellation on and the new
        // entry has gain control on, the new one ends up with both.
        SelectAecAndAgcForAudioDevice(kSelectionCauseUserMicrophone, carried);
    }
    KEL_LOG_DEBUG(RulesLog(), "Selecting %s with device id = %s and device name = %s.", KindName(kind),
                  Str(&d->identifier), Str(&d->name));
    WriteSelectionKey(list);
    if (!inConference) {
        return true;
    }
    KEL_LOG_DEBUG(RulesLog(), "Device selection while in conference. Writting device list & selection to DB.");
    if (kind == kRulesCam) {
        return DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBVideo, list->allocator, &list->devices, index,
                                                        kDeviceIndexNone, kDeviceIndexNone);
    }
    // The database stores audio as one combined set, so m and s are positions in the union and not
    // in the two lists; index would point at the wrong entry there. Building the union requires
    // both lists to be held, which the lock above ensures.
    KelVector_DeviceDetail_ set;
    KelVectorConstructDefault(&set, list->allocator);
    KelUint32 m = kDeviceIndexNone;
    KelUint32 s = kDeviceIndexNone;
    bool result = false;
    if (DeviceSelectionCreateCurrentAudioDeviceList(&set, &m, &s)) {
        // The speaker position goes before the microphone position in this call.
        result = DeviceSelectionManagerUpdateDeviceSetMap(kDeviceDBAudio, list->allocator, &set, kDeviceIndexNone, s,
                                                          m);
    }
    KelVectorDestruct(&set);
    return result;
}

// True only if both devices are recommended under the same position and the microphone is not
// among those recommended with echo cancellation enabled. Positions 4 and 4 go on to that last
// test, while 4 and 5 give false. Everything that cannot be determined is false as well, and
// pairEvaluation then turns echo cancellation on.
KelBool DeviceSelectionManagerIsEchoCancellationNotRecommended(KelUint32 microphoneIndex, KelUint32 speakerIndex) {
    CurrentDeviceList_ *mics = CurrentListOf(kRulesMic);
    CurrentDeviceList_ *spks = CurrentListOf(kRulesSpk);
    if (mics == nullptr && spks == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "Both mic and speaker list are not valid");
        return false;
    }
    if (mics == nullptr || spks == nullptr) {
        return false;
    }
    RulesAudioLocks locks;
    // Also catches a side without a selection, whose index lies outside its list.
    if (microphoneIndex >= ListSize(mics) || speakerIndex >= ListSize(spks)) {
        return false;
    }
    RulesScoped mic(mics->allocator);
    RulesScoped spk(spks->allocator);
    if (!mic.built || !spk.built || !DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(kRulesMic, microphoneIndex, &mic.d) ||
        !DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(kRulesSpk, speakerIndex, &spk.d)) {
        return false;
    }
    KelUint32 micAt = 0;
    KelUint32 spkAt = 0;
    if (!DeviceSelectionIsDeviceNameRecommended(kRulesMic, Str(&mic.d.name), &micAt) ||
        !DeviceSelectionIsDeviceNameRecommended(kRulesSpk, Str(&spk.d.name), &spkAt) || micAt != spkAt) {
        return false;
    }
    return !DeviceSelectionIsAudioDeviceRecommendedWithEchoEnabled(Str(&mic.d.name), nullptr);
}

// Sets the echo cancellation and gain control bits of the selected microphone, and for some causes
// the matching configuration, depending on what caused the selection. Callers store the new
// selection first, since the microphone is found through it. carriedBits matters only for
// kSelectionCauseUserMicrophone. Without a selected microphone nothing changes.
void SelectAecAndAgcForAudioDevice(KelUint32 cause, KelUint32 carriedBits) {
    // The check relies on kSelectionCauseFirstSpeaker being the highest cause; one added after it
    // would be rejected here.
    if (cause > kSelectionCauseFirstSpeaker) {
        KEL_LOG_ERROR(RulesLog(), "Invalid device selection cause %d", static_cast<int>(cause));
        return;
    }
    CurrentDeviceList_ *mics = CurrentListOf(kRulesMic);
    if (mics == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "No mic for setting AEC and AGC");
        return;
    }
    RulesAudioLocks locks;
    // Points into the list itself, so the bits are changed in place; it holds only while the locks
    // are kept and the vector is not altered.
    DeviceDetail_ *mic = SelectedEntry(mics);
    if (mic == nullptr) {
        KEL_LOG_DEBUG(RulesLog(), "No valid device selected for setting AEC and AGC");
        return;
    }
    CurrentDeviceList_ *spks = CurrentListOf(kRulesSpk);
    // Sets or clears one bit and leaves the others as they are.
    auto setBit = [&](KelUint32 bit, bool on) { mic->properties = on ? mic->properties | bit : mic->properties & ~bit; };
    // Judges the two selected devices together and keeps the bit and the configuration equal. It
    // reads spks without a test, so it may be called only after a check that the speaker list
    // exists.
    auto pairEvaluation = [&] {
        const KelUint32 s = spks->selected.load();
        if (DeviceSelectionManagerIsEchoCancellationNotRecommended(mics->selected.load(), s)) {
            setBit(kDeviceEchoCancellation, false);
            AppConfigurationDisableEchoCancellation(&appConfig);
        } else {
            setBit(kDeviceEchoCancellation, true);
            AppConfigurationEnableEchoCancellation(&appConfig);
        }
    };
    auto gainFromConfiguration = [&] { setBit(kDeviceAutoGain, AppConfigurationAudioAGCEnabled(&appConfig)); };
    // Without a speaker list there is no pair to judge, and echo cancellation is turned on.
    auto pairOrOn = [&] {
        if (spks != nullptr) {
            pairEvaluation();
        } else {
            setBit(kDeviceEchoCancellation, true);
            AppConfigurationEnableEchoCancellation(&appConfig);
        }
    };
    switch (cause) {
    case kSelectionCauseKioskMicrophone:
    case kSelectionCauseRecordMicrophone:
    case kSelectionCauseUserOsDefaultModeMicrophone:
        // For these causes the configured settings apply unchanged; the pair is not judged and the
        // configuration is not written.
        setBit(kDeviceEchoCancellation, AppConfigurationEchoCancellationEnabled(&appConfig));
        gainFromConfiguration();
        break;
    // At startup the configuration may belong to this very microphone. If the saved selection
    // names the same device, its configured settings are kept; otherwise the microphone is treated
    // as new and the pair is judged.
    case kSelectionCauseInitUserOsDefaultMicrophone:
    case kSelectionCauseInitOsDefaultMicrophone:
    case kSelectionCauseInitFirstMicrophone: {
        RulesScoped stored(mics->allocator);
        const char *text = AppConfigurationGetSelectedMicrophone(&appConfig);
        if (text == nullptr || text[0] == '\0') {
            KEL_LOG_DEBUG(RulesLog(), "The current %s is not selected", KindName(kRulesMic));
        }
        // The order of the tests matters: the record must be built and the text present before it
        // is parsed, and the stored fields are compared only after parsing succeeded.
        if (stored.built && text != nullptr && text[0] != '\0' &&
            GetUserSelectedDeviceDetailFromText(kRulesMic, text, &stored.d) &&
            DeviceSelectionManagerIsSameDevice(kRulesMic, Str(&stored.d.name), Str(&stored.d.identifier), Str(&mic->name),
                                               Str(&mic->identifier))) {
            setBit(kDeviceEchoCancellation, AppConfigurationEchoCancellationEnabled(&appConfig));
            gainFromConfiguration();
            KEL_LOG_INFO(RulesLog(), "Selecting old mic %s during init and properties is %d", Str(&mic->name),
                         static_cast<int>(mic->properties));
        } else {
            AppConfigurationSetAecAgcMethod(&appConfig, 3);
            pairOrOn();
            gainFromConfiguration();
            KEL_LOG_INFO(RulesLog(), "Selecting mic %s during init and properties is %d", Str(&mic->name),
                         static_cast<int>(mic->properties));
        }
        break;
    }
    // Outside initialisation the saved selection is not consulted, so the pair is judged each
    // time.
    case kSelectionCauseOsDefaultMicrophone:
    case kSelectionCauseUserOsDefaultMicrophone:
    case kSelectionCauseFirstMicrophone:
        AppConfigurationSetAecAgcMethod(&appConfig, 3);
        pairOrOn();
        gainFromConfiguration();
        KEL_LOG_INFO(RulesLog(), "Selecting mic %s during auto device selection and properties is %d", Str(&mic->name),
                     static_cast<int>(mic->properties));
        break;
    case kSelectionCauseAutomaticMicrophone:
        // Unlike pairOrOn, the branch without a speaker list sets only the bit and leaves the
        // configuration alone.
        if (spks != nullptr) {
            pairEvaluation();
        } else {
            setBit(kDeviceEchoCancellation, true);
        }
        gainFromConfiguration();
        break;
    case kSelectionCauseUserMicrophone:
        // A bit missing from carriedBits is not cleared, so the new microphone keeps what its own
        // entry already had.
        if ((carriedBits & kDeviceEchoCancellation) != 0) {
            setBit(kDeviceEchoCancellation, true);
        }
        if ((carriedBits & kDeviceAutoGain) != 0) {
            setBit(kDeviceAutoGain, true);
        }
        break;
    // These are the speaker causes. The selected microphone is the same, but its partner has
    // changed, so its bits are worked out again for the new pair.
    default:  // 11, 12, 13
        if (spks != nullptr) {
            pairEvaluation();
            AppConfigurationSetAecAgcMethod(&appConfig, 3);
            gainFromConfiguration();
        }
        break;
    }
}
