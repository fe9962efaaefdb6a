#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"

#include <QWriteLocker>

namespace {

void ReplaceDeviceList(std::vector<TWConfigurationDevice> &list, QReadWriteLock &lock,
                       const std::vector<TWConfigurationDevice> &devices) {
    QWriteLocker locker(&lock);
    list = devices;
}

}  // namespace

TWRequestResponseGetOrUpdateConfiguration::TWRequestResponseGetOrUpdateConfiguration()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {}

TWRequestResponseGetOrUpdateConfiguration::~TWRequestResponseGetOrUpdateConfiguration() = default;

void TWRequestResponseGetOrUpdateConfiguration::SetDevicesMicrophones(const std::vector<TWConfigurationDevice> &devices) {
    ReplaceDeviceList(DevicesMicrophones, DevicesMicrophonesLock, devices);
}

void TWRequestResponseGetOrUpdateConfiguration::SetDevicesSpeakers(const std::vector<TWConfigurationDevice> &devices) {
    ReplaceDeviceList(DevicesSpeakers, DevicesSpeakersLock, devices);
}

void TWRequestResponseGetOrUpdateConfiguration::SetDevicesCameras(const std::vector<TWConfigurationDevice> &devices) {
    ReplaceDeviceList(DevicesCameras, DevicesCamerasLock, devices);
}

void TWRequestResponseGetOrUpdateConfiguration::SetRingDevices(const std::vector<TWConfigurationDevice> &devices) {
    ReplaceDeviceList(RingDevices, RingDevicesLock, devices);
}
