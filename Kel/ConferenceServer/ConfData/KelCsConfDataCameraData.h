// The camera part of the conference data: applies received notifies and
// publishes, endpoints and cascade links coming and going to the camera
// table, and reports every change it really made as "Remove", "Change" or
// "Add" items of the camera table of a result message. A step that fails
// halfway undoes itself, so every result item is a change the table holds.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATACAMERADATA_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATACAMERADATA_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataCameraTable.h"

struct KelCsConfDataCameraData {
    KelCsConfDataCameraTable table;
};

KelCsConfDataCameraData *KelCsConfDataCameraDataConstruct(KelCsConfDataCameraData *data, KelAllocator *allocator);
// Destroys every camera.
void KelCsConfDataCameraDataDestruct(KelCsConfDataCameraData *data);
void KelCsConfDataCameraDataClear(KelCsConfDataCameraData *data);

// A new endpoint gets the whole picture: every camera, Full, also when empty.
KelBool KelCsConfDataCameraDataEndpointAdded(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *resultMessage);
// The endpoint's direct cameras are removed.
KelBool KelCsConfDataCameraDataEndpointLeft(KelCsConfDataCameraData *data, const char *participantUri,
                                            KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// A new cascade link gets the direct cameras and the indirect ones not
// learned over it, Full, also when empty.
KelBool KelCsConfDataCameraDataCascadeAdded(KelCsConfDataCameraData *data, const char *cascadeId,
                                            KelCsConfDataParserMessage *resultMessage);
// The cameras learned over the link are removed.
KelBool KelCsConfDataCameraDataCascadeLeft(KelCsConfDataCameraData *data, const char *focusId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// A router's notify (focusId: the link it came over, null for this side's
// own router).
KelBool KelCsConfDataCameraDataRecvdNotify(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *message,
                                           const char *focusId, const char *cascadeId,
                                           KelCsConfDataParserMessage *resultMessage, KelBool *changed);
// An endpoint publishing its own cameras.
KelBool KelCsConfDataCameraDataRecvdPublish(KelCsConfDataCameraData *data, KelCsConfDataParserMessage *message,
                                            const char *participantUri, KelCsConfDataParserMessage *resultMessage,
                                            KelBool *changed);

// The steps, each appending to a camera result list.
KelBool KelCsConfDataCameraDataClearWithResultList(KelCsConfDataCameraData *data, const char *participantUri,
                                                   const char *focusId, KelVector_KelCsConfDataParserCameraType *list);
KelBool KelCsConfDataCameraDataAddWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                 const char *cameraId, const char *participantUri,
                                                 const char *focusId, const char *cascadeId, const char *cameraName,
                                                 const char *cameraType, const char *controlType,
                                                 const char *cameraSource, const char *status,
                                                 KelVector_KelCsConfDataParserCameraType *list);
KelBool KelCsConfDataCameraDataRemoveWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                    const char *cameraId, const char *participantUri,
                                                    const char *focusId,
                                                    KelVector_KelCsConfDataParserCameraType *list);
KelBool KelCsConfDataCameraDataChangeWithResultList(KelCsConfDataCameraData *data, const char *altId,
                                                    const char *cameraId, const char *cameraName,
                                                    const char *cameraType, const char *controlType,
                                                    const char *cameraSource, const char *status,
                                                    const char *participantUri, const char *focusId,
                                                    KelVector_KelCsConfDataParserCameraType *list);

#endif
