#include "Platform/KelPlatformNetworkInterface.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static_assert(kelPlatformIpv6AddressTentative == IFA_F_TENTATIVE);
static_assert(kelPlatformIpv6AddressDadFailed == IFA_F_DADFAILED);

namespace {

// Dump replies never exceed the receive buffer the socket was last read
// with (the kernel sizes dump messages by it), so a fixed buffer suffices.
constexpr size_t kReceiveBufferSize = 8192;

// Reports one RTM_NEWADDR message when it is an IPv6 address.
void ReportAddress(const struct nlmsghdr *header, KelPlatformIpv6AddressCallback callback, void *userData) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifaddrmsg))) {
        return;
    }
    const struct ifaddrmsg *message = static_cast<const struct ifaddrmsg *>(NLMSG_DATA(header));
    if (message->ifa_family != AF_INET6) {
        return;
    }
    const uint8_t *local = nullptr;
    const uint8_t *address = nullptr;
    uint32_t flags = message->ifa_flags;
    int remaining = static_cast<int>(IFA_PAYLOAD(header));
    for (const struct rtattr *attribute = IFA_RTA(message); RTA_OK(attribute, remaining);
         attribute = RTA_NEXT(attribute, remaining)) {
        const size_t payload = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
            case IFA_LOCAL:
                if (payload == 16) {
                    local = static_cast<const uint8_t *>(RTA_DATA(attribute));
                }
                break;
            case IFA_ADDRESS:
                if (payload == 16) {
                    address = static_cast<const uint8_t *>(RTA_DATA(attribute));
                }
                break;
            case IFA_FLAGS:
                if (payload == sizeof(uint32_t)) {
                    std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
                }
                break;
            default:
                break;
        }
    }
    // On point-to-point links IFA_ADDRESS is the peer and IFA_LOCAL our own.
    const uint8_t *own = local != nullptr ? local : address;
    if (own != nullptr) {
        uint8_t copy[16];
        std::memcpy(copy, own, sizeof copy);
        callback(userData, message->ifa_index, copy, flags);
    }
}

bool ValidDeviceName(const char *name) {
    const size_t length = std::strlen(name);
    return length > 0 && length < IFNAMSIZ && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool PathExists(const char *root, const char *name, const char *entry) {
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/%s/%s", root, name, entry);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        return false;
    }
    struct stat info;
    return stat(path, &info) == 0;
}

// The DEVTYPE= value of root/<name>/uevent into devtype; empty when absent.
void ReadDevType(const char *root, const char *name, char *devtype, size_t size) {
    devtype[0] = '\0';
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/%s/uevent", root, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        return;
    }
    FILE *file = std::fopen(path, "re");
    if (file == nullptr) {
        return;
    }
    char line[256];
    static constexpr char key[] = "DEVTYPE=";
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, key, sizeof key - 1) == 0) {
            const char *value = line + sizeof key - 1;
            const size_t length = std::strcspn(value, "\r\n");
            if (length < size) {
                std::memcpy(devtype, value, length);
                devtype[length] = '\0';
            }
            break;
        }
    }
    std::fclose(file);
}

}  // namespace

int KelPlatformNetlinkOpen(KelPlatformNetlink *netlink) {
    netlink->sequence = 0;
    netlink->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    return netlink->fd < 0 ? errno : 0;
}

void KelPlatformNetlinkClose(KelPlatformNetlink *netlink) {
    if (netlink->fd >= 0) {
        close(netlink->fd);
        netlink->fd = -1;
    }
}

int KelPlatformNetlinkDumpIpv6Addresses(KelPlatformNetlink *netlink, KelPlatformIpv6AddressCallback callback,
                                        void *userData) {
    struct {
        struct nlmsghdr header;
        struct ifaddrmsg message;
    } request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++netlink->sequence;
    request.message.ifa_family = AF_INET6;

    struct sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(netlink->fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return errno;
    }

    alignas(struct nlmsghdr) char buffer[kReceiveBufferSize];
    for (;;) {
        struct iovec vector = {buffer, sizeof buffer};
        struct sockaddr_nl from;
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const ssize_t received = recvmsg(netlink->fd, &message, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            return EMSGSIZE;  // the rest of this dump is lost with it
        }
        if (received == 0) {
            return EIO;
        }
        if (from.nl_pid != 0) {
            continue;  // not from the kernel
        }
        const size_t length = static_cast<size_t>(received);
        size_t offset = 0;
        while (length - offset >= sizeof(struct nlmsghdr)) {
            const struct nlmsghdr *header = reinterpret_cast<const struct nlmsghdr *>(buffer + offset);
            if (header->nlmsg_len < sizeof(struct nlmsghdr) || header->nlmsg_len > length - offset) {
                return EIO;  // malformed
            }
            offset += NLMSG_ALIGN(header->nlmsg_len);
            if (offset > length) {
                offset = length;
            }
            if (header->nlmsg_seq != netlink->sequence) {
                continue;  // left over from an earlier, abandoned dump
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return 0;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                const struct nlmsgerr *error = static_cast<const struct nlmsgerr *>(NLMSG_DATA(header));
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof *error)) {
                    return EIO;
                }
                return -error->error;  // 0 for an acknowledgement
            }
            if (header->nlmsg_type == RTM_NEWADDR) {
                ReportAddress(header, callback, userData);
            }
        }
    }
}

KelPlatformNetworkDeviceKind KelPlatformNetworkDeviceGetKind(const char *root, const char *name) {
    if (!ValidDeviceName(name)) {
        return KEL_PLATFORM_NETWORK_DEVICE_OTHER;
    }
    if (PathExists(root, name, "wireless") || PathExists(root, name, "phy80211")) {
        return KEL_PLATFORM_NETWORK_DEVICE_WIFI;
    }
    char devtype[64];
    ReadDevType(root, name, devtype, sizeof devtype);
    if (std::strcmp(devtype, "wlan") == 0) {
        return KEL_PLATFORM_NETWORK_DEVICE_WIFI;
    }
    if (std::strcmp(devtype, "wwan") == 0) {
        return KEL_PLATFORM_NETWORK_DEVICE_WWAN;
    }
    return KEL_PLATFORM_NETWORK_DEVICE_OTHER;
}
