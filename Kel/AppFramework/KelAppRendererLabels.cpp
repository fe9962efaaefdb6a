// The renderer's labels (the participant's name on each tile, the overlay
// text on the self-view tile, display names set by the application) and the
// small window settings: background colour, letter-boxing, buffer limit,
// the count of large tiles, layout options and full screen.
#include <string.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Os/KelLog.h"

namespace {

KelInt LabelCategory() { return KelAppFrameworkGetLogCategory(); }

// "user@host", the key of a display name.
std::string LabelUriText(const KelUri *uri) {
    // A null address gives the empty key. Without a user part the "@" is left out too, so user "a"
    // on host "b" gives "a@b", and host "b" alone gives "b".
    if (uri == nullptr) {
        return {};
    }
    const char *user = KelUriGetName(uri);
    const char *host = KelUriGetHost(uri);
    std::string text = user != nullptr ? std::string(user) + "@" : std::string();
    return text + (host != nullptr ? host : "");
}

// One label at 10, 90 of 80 × 8 with the overlay back colour, holding text.
bool LabelMake(KelLabel *label, const std::string &text, const KelFont *font, const KelUint8 *textColour,
               const KelUint8 *backColour, KelAllocator *allocator) {
    // On success the caller owns the label and must destruct it. On failure it has already been
    // destructed here, so the caller must not touch it.
    if (KelLabelConstruct(label, 10, 90, 80, 8, allocator) == nullptr) {
        return false;
    }
    KelLabelSetBackgroundColor(label, backColour);
    KelLabelSetBackgroundOpacity(label, 64);
    KelLabelSetJustification(label, 0);
    KelText item;
    if (KelTextConstruct(&item, text.c_str(), font, textColour, allocator) == nullptr) {
        KelLabelDestruct(label);
        return false;
    }
    const bool set = KelLabelSetText(label, &item, 1);
    KelTextDestruct(&item);
    if (!set) {
        KelLabelDestruct(label);
    }
    return set;
}

}  // namespace

// Works in three steps: copy the settings under the label lock, collect tile numbers and names
// under the video lock, then label the windows with neither held. Callers must have released the
// label lock, which is taken again here.
void KelAppRendererSetLabels_(KelAppRenderer *r) {
    // The settings and names are copied first: the label lock is a leaf.
    bool enabled;
    std::string overlay;
    KelUint8 textColour[3], backColour[3];
    KelFont font;
    bool hasFont;
    std::map<std::string, std::string> names;
    {
        KelMutexLocker locker(&r->labelLock);
        enabled = r->labelsEnabled;
        overlay = r->overlayText;
        memcpy(textColour, r->overlayTextColour, 3);
        memcpy(backColour, r->overlayBackColour, 3);
        // The font is copied because KelAppRendererSetSystemFont may destruct the shared one as
        // soon as the lock is released.
        hasFont = r->hasSystemFont;
        if (hasFont) {
            KelFontConstructCopy(&font, &r->systemFont);
        }
        names = r->lists->displayNames;
    }
    if (!enabled) {
        for (KelWindow &tile : r->view.tiles) {
            KelWindowClearLabels(&tile);
        }
    } else {
        // The names of the tiles in use, read under the video lock.
        std::vector<std::pair<KelUint32, std::string>> tiles;
        KelUint32 selfView;
        {
            KelMutexLocker locker(&r->videoLock);
            // Sources occupy the tiles below this count, so the count is also the index of the
            // self-view tile: with 5 sources they use tiles 0 to 4 and the self-view uses 5.
            selfView = r->view.sourceWindowCount;
            if (selfView != r->lists->layoutList.size()) {
                KEL_LOG_WARNING(LabelCategory(), "Number of layout (%u) differ from remote source count(%u)", selfView,
                                static_cast<KelUint32>(r->lists->layoutList.size()));
            }
            // Bounded by both numbers, since they can differ, as the warning above reports.
            for (KelUint32 i = 0; i < selfView && i < r->lists->layoutList.size(); ++i) {
                KelAppVideo *v = r->lists->layoutList[i];
                KelRemoteParticipant p{nullptr};
                KelRemoteSourceGetParticipant(&v->source, &p);
                if (p.impl == nullptr) {
                    continue;
                }
                // A name set by the application wins over the participant's own, even when it is
                // empty. The text is copied into a string before the participant it came from is
                // released.
                const auto named = names.find(LabelUriText(KelRemoteParticipantGetUri(&p)));
                std::string text = named != names.end() ? named->second : KelRemoteParticipantGetName(&p);
                KelRemoteParticipantDestruct(&p);
                KelUint32 tile;
                {
                    // The video's lock is taken inside the video lock; code needing both must keep
                    // this order. A source has one tile number for static and one for dynamic
                    // positions, and the position decides which is valid.
                    KelMutexLocker vl(&v->lock);
                    tile = KelAppLayoutIsStaticPosition(&r->order, i) ? v->layout.staticTile : v->layout.dynamicTile;
                }
                // The number indexes the tile array below, so a source without a valid tile is
                // skipped.
                if (tile >= kelAppLayoutTiles) {
                    KEL_LOG_WARNING(LabelCategory(), "Invalid index %u at position %u", tile, i);
                    continue;
                }
                tiles.push_back({tile, text});
            }
        }
        KelLabel label;
        // When sources fill every tile, the index is one past the array and there is no self-view
        // tile to label.
        if (selfView < kelAppLayoutTiles) {
            if (LabelMake(&label, overlay, hasFont ? &font : nullptr, textColour, backColour, r->allocator)) {
                KelWindowSetLabels(&r->view.tiles[selfView], &label, 1);
                KelLabelDestruct(&label);
            }
        }
        for (const auto &[tile, text] : tiles) {
            // An empty text removes the label instead of drawing an empty box. This is how a
            // display name set to "" or null hides a participant's name.
            if (text.empty()) {
                KelWindowClearLabels(&r->view.tiles[tile]);
            } else if (LabelMake(&label, text, hasFont ? &font : nullptr, textColour, backColour, r->allocator)) {
                KelWindowSetLabels(&r->view.tiles[tile], &label, 1);
                KelLabelDestruct(&label);
            }
        }
    }
    if (hasFont) {
        KelFontDestruct(&font);
    }
}

void KelAppRendererEnableLabels(KelAppRenderer *r, KelBool on) {
    {
        KelMutexLocker locker(&r->labelLock);
        // Setting the same value again returns early and spares relabelling all tiles.
        if (r->labelsEnabled == on) {
            return;
        }
        r->labelsEnabled = on;
    }
    KelAppRendererSetLabels_(r);
}

// Only stores the values; the self-view tile shows them the next time KelAppRendererSetLabels_
// runs. If one argument is null, nothing is changed.
void KelAppRendererSetOverlayLabels(KelAppRenderer *r, const char *text, const KelUint8 *textColour,
                                    const KelUint8 *backColour) {
    if (text == nullptr || textColour == nullptr || backColour == nullptr) {
        return;
    }
    KelMutexLocker locker(&r->labelLock);
    // Text longer than the buffer is cut and still terminated.
    snprintf(r->overlayText, sizeof r->overlayText, "%s", text);
    memcpy(r->overlayTextColour, textColour, 3);
    memcpy(r->overlayBackColour, backColour, 3);
}

void KelAppRendererSetParticipantDisplayName(KelAppRenderer *r, const KelUri *participantUri, const char *text) {
    {
        KelMutexLocker locker(&r->labelLock);
        // Null is stored as an empty name, which differs from having no entry: the empty name
        // blanks the label, while KelAppRendererResetParticipantDisplayName brings the
        // participant's own name back.
        r->lists->displayNames[LabelUriText(participantUri)] = text != nullptr ? text : "";
    }
    KelAppRendererSetLabels_(r);
}

KelBool KelAppRendererResetParticipantDisplayName(KelAppRenderer *r, const KelUri *participantUri) {
    {
        KelMutexLocker locker(&r->labelLock);
        // Returns false without relabelling when no name was stored for this address.
        if (r->lists->displayNames.erase(LabelUriText(participantUri)) == 0) {
            return false;
        }
    }
    KelAppRendererSetLabels_(r);
    return true;
}

void KelAppRendererSetSystemFont(KelAppRenderer *r, const KelFont *font) {
    if (font == nullptr) {
        return;
    }
    KelMutexLocker locker(&r->labelLock);
    if (r->hasSystemFont) {
        KelFontDestruct(&r->systemFont);
    }
    // If the copy fails, the renderer is left without a system font, and later labels are made
    // with a null font.
    r->hasSystemFont = KelFontConstructCopy(&r->systemFont, font) != nullptr;
}

void KelAppRendererSetBackgroundColor(KelAppRenderer *r, const KelUint8 *rgb) {
    if (rgb != nullptr) {
        KelWindowSetBackgroundColor(&r->view.main, rgb);
    }
}

void KelAppRendererAllowLetterBoxScaling_(KelAppRenderer *r, KelBool on) {
    KelMutexLocker locker(&r->videoLock);
    if (r->view.allowLetterBox == on) {
        return;
    }
    r->view.allowLetterBox = on;
    KEL_LOG_INFO(LabelCategory(), "Letter box scalling is %s", on ? "allowed" : "not allowed");
}

void KelAppRendererSetWindowBufferLimit_(KelAppRenderer *r, KelUint32 limit) {
    for (KelWindow &tile : r->view.tiles) {
        KelWindowSetBufferLimit(&tile, limit);
    }
}

// A count of -1 turns on the automatic choice and leaves the stored number as it is. Other
// negative values turn it off and keep that number: with 3 stored, -2 fixes the count at 3. Zero
// or more sets the number itself.
void KelAppRendererSetNumPreferredParticipants(KelAppRenderer *r, KelInt32 count) {
    bool changed;
    {
        KelMutexLocker locker(&r->videoLock);
        const bool automatic = count == -1;
        const KelUint32 fixed = count < 0 ? r->preferredCount : static_cast<KelUint32>(count);
        changed = automatic != r->autoPreferred || fixed != r->preferredCount;
        r->autoPreferred = automatic;
        r->preferredCount = fixed;
    }
    // The update runs after the video lock is released, and only if the mode or the number really
    // changed.
    if (changed) {
        KelAppRendererUpdate(r, kelAppUpdateSnap | kelAppUpdateGeometry | kelAppUpdateTiles | kelAppUpdateResources);
        KEL_LOG_DEBUG(LabelCategory(), "Calling Renderer update");
    }
}

void KelAppRendererSetRendererOptions(KelAppRenderer *r, const KelAppRenderer2dLayoutOptions *options) {
    if (options == nullptr) {
        return;
    }
    {
        KelMutexLocker locker(&r->layoutLock);
        KelLayoutMaker fresh;
        // The new maker is built before the old one is touched, so when construction fails the
        // renderer keeps its former maker and options.
        if (KelLayoutMakerConstruct(&fresh, options->aspectWidth, options->aspectHeight,
                                    options->maxHorizontalCropPercentage, options->maxVerticalCropPercentage,
                                    options->equalSizeMode, options->strictMode, options->sizeSnappingMode,
                                    r->allocator) == nullptr) {
            return;
        }
        KelLayoutMakerDestruct(&r->maker);
        // The plain assignment hands over whatever the new maker owns, so fresh must not be
        // destructed here.
        r->maker = fresh;
        KelAppRenderer2dLayoutOptionsAssign(&r->options, options);
    }
    KelAppRendererUpdate(r, kelAppUpdateSnap | kelAppUpdateGeometry | kelAppUpdateTiles | kelAppUpdateResources);
}
