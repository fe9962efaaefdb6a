// The contact manager: one connection manager (framing on, accepted
// connections closed after 20 s unless a contact adopts them) and the table of
// its contacts (KelCsContactMgrContact), peers known by identifier. The
// connection manager's events go to the contact that owns the connection;
// messages on a connection no contact owns go to the unclaimed-message
// callback.
//
// Locks: the manager's recursive mutex guards the table and the stopped flag;
// it is taken before a contact's. Contacts are deleted outside it.
//
// Module: the init table (utilities, the connection manager, then the log
// category "KelCsContactMgr").
#ifndef KEL_CONFERENCESERVER_CONTACTMGR_KELCSCONTACTMGR_H
#define KEL_CONFERENCESERVER_CONTACTMGR_KELCSCONTACTMGR_H

#include "Kel/ConferenceServer/ConnMgr/KelCsConnMgr.h"
#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgrContact.h"
#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgrLog.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelCsContactMgrInitialize(void);
void KelCsContactMgrUninitialize(void);

using KelCsContactMgrUnclaimedMessageFunc = void (*)(KelCsContactMgr *manager, void *userData,
                                                     KelCsConnMgrConn *connection, const KelUint8 *message,
                                                     KelSizeT length);

// Accepted connections no contact adopts close after this time.
inline constexpr KelTime kelCsContactMgrAcceptAutoCloseTime = 20000000000LL;

struct KelCsContactMgr {
    KelTimerManager *timerMgr;
    KelCsConnMgr connMgr;
    KelCsContactMgrContact *contacts;  // the table holds one reference on each
    KelMutex mutex;
    KelBool stopped;
    KelCsContactMgrContactOps contactOps;
    KelCsContactMgrUnclaimedMessageFunc onUnclaimedMessage;
    void *userData;
    KelAllocator *allocator;
};

KelCsContactMgr *KelCsContactMgrConstruct(KelCsContactMgr *manager, KelTimerManager *timerMgr,
                                          KelUint32 numSocketEngines, KelInt threadPriority,
                                          const KelCsProxyInfo *proxyInfo, KelUint precedence, KelBool enableTls,
                                          const KelCsContactMgrContactOps *contactOps,
                                          KelCsContactMgrUnclaimedMessageFunc onUnclaimedMessage, void *userData,
                                          KelAllocator *allocator);
void KelCsContactMgrDestruct(KelCsContactMgr *manager);
KelBool KelCsContactMgrStart(KelCsContactMgr *manager);
void KelCsContactMgrStop(KelCsContactMgr *manager);
KelBool KelCsContactMgrAddListenAddress(KelCsContactMgr *manager, const KelSocketAddress *address);
KelBool KelCsContactMgrAddListenAddressSecure(KelCsContactMgr *manager, const KelSocketAddress *address,
                                              const KelString *certificate, const KelString *privateKey,
                                              const KelString *privateKeyPassword, const KelString *authorityList);
// A new contact with one reference for the caller; null when the identifier
// is already in the table.
KelCsContactMgrContact *KelCsContactMgrNewContact(KelCsContactMgr *manager, const KelString *id, KelBool isSecure,
                                                  void *userData);
// The contact with a reference taken, or null.
KelCsContactMgrContact *KelCsContactMgrGetContactById(KelCsContactMgr *manager, const KelString *id);
// False when already deleted.
KelBool KelCsContactMgrDeleteContact(KelCsContactMgr *manager, KelCsContactMgrContact *contact);
// address null: the stored one. Connect attempts abort after 20 s.
KelBool KelCsContactMgrConnectToContact(KelCsContactMgr *manager, KelCsContactMgrContact *contact,
                                        const char *address, KelTime reconnectInterval, KelBool limitReconnects,
                                        KelUint maxReconnects, KelBool useGivenTls, const KelString *authorityList,
                                        const KelString *certificate, const KelString *privateKey,
                                        const KelString *privateKeyPassword);

#endif
