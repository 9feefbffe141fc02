// A plain Fast DDS participant set up as rmw_fastrtps sets one up (name
// "/", enclave user data), kept on loopback like every test participant.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

namespace rclcpp_test {

// Domain `domain`, discovery reported to `listener`; `receive_buffer_bytes`
// sets the UDP receive buffers and, as Fast DDS requires, caps the messages
// it sends to that size (0: the transport's defaults).
inline eprosima::fastdds::dds::DomainParticipant* PlainParticipant(
    int domain, eprosima::fastdds::dds::DomainParticipantListener* listener,
    uint32_t receive_buffer_bytes = 0) {
  eprosima::fastdds::dds::DomainParticipantQos qos =
      eprosima::fastdds::dds::PARTICIPANT_QOS_DEFAULT;
  qos.name("/");
  const std::string enclave = "enclave=/;";
  qos.user_data().data_vec({enclave.begin(), enclave.end()});
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.emplace_back("127.0.0.1");
  udp->maxInitialPeersRange = 32;
  if (receive_buffer_bytes > 0) {
    udp->receiveBufferSize = receive_buffer_bytes;
    udp->maxMessageSize = std::min(udp->maxMessageSize, receive_buffer_bytes);
  }
  qos.transport().user_transports.push_back(udp);
  eprosima::fastrtps::rtps::Locator_t peer;
  eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, 127, 0, 0, 1);
  peer.kind = LOCATOR_KIND_UDPv4;
  qos.wire_protocol().builtin.initialPeersList.push_back(peer);
  qos.wire_protocol().builtin.avoid_builtin_multicast = true;
  qos.wire_protocol().builtin.metatrafficMulticastLocatorList.clear();
  return eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->create_participant(
      domain, qos, listener);
}

}  // namespace rclcpp_test
