// Markers of one compartment status step: the plane rectangle, the handle at
// the tracked angle and the TCP, drawn in the current arm-base frame.
#include <cmath>

#include "perception_app.h"

namespace nuvexia::perception {

namespace {

using visualization_msgs::msg::Marker;

Marker BaseMarker(const builtin_interfaces::msg::Time& stamp, const char* ns, int id, int type) {
  Marker m;
  m.header.frame_id = "arm_base_link";
  m.header.stamp = stamp;
  m.ns = ns;
  m.id = id;
  m.type = type;
  m.action = Marker::ADD;
  m.pose.orientation.w = 1.0;
  return m;
}

geometry_msgs::msg::Point ToPoint(const Eigen::Matrix4f& T, const Eigen::Vector3f& p) {
  const Eigen::Vector3f q = T.topLeftCorner<3, 3>() * p + T.topRightCorner<3, 1>();
  geometry_msgs::msg::Point out;
  out.x = q.x();
  out.y = q.y();
  out.z = q.z();
  return out;
}

Marker Sphere(const builtin_interfaces::msg::Time& stamp, int id, float r, float g, bool show,
              const Eigen::Matrix4f& T, const Eigen::Vector3f& p) {
  Marker m = BaseMarker(stamp, "toilet_points", id, Marker::SPHERE);
  m.scale.x = m.scale.y = m.scale.z = 0.05;
  m.color.r = r;
  m.color.g = g;
  m.color.b = 0.0f;
  m.color.a = 1.0f;
  if (!show) {
    m.action = Marker::DELETE;
    return m;
  }
  m.pose.position = ToPoint(T, p);
  return m;
}

}  // namespace

void PerceptionApp::PublishToiletMarkers(const builtin_interfaces::msg::Time& stamp,
                                         const toilet_status_points::PlaneRect& rect,
                                         const ToiletSmInputs& in, const Eigen::Quaterniond& q,
                                         const Eigen::Vector3d& t) {
  Eigen::Isometry3d E = Eigen::Isometry3d::Identity();
  E.linear() = q.toRotationMatrix();
  E.translation() = t;
  const Eigen::Matrix4f T = E.inverse(Eigen::Isometry).matrix().cast<float>();

  visualization_msgs::msg::MarkerArray array;
  Marker plane = BaseMarker(stamp, "plane_rect", 0, Marker::LINE_STRIP);
  plane.scale.x = 0.01;
  plane.color.r = 0.2f;
  plane.color.g = 1.0f;
  plane.color.b = 0.2f;
  plane.color.a = 1.0f;
  if (rect.valid) {
    const Eigen::Vector3f hu = rect.half_u * rect.u;
    const Eigen::Vector3f hv = rect.half_v * rect.v;
    for (const Eigen::Vector3f& c :
         {Eigen::Vector3f(rect.center + hu + hv), Eigen::Vector3f(rect.center - hu + hv),
          Eigen::Vector3f(rect.center - hu - hv), Eigen::Vector3f(rect.center + hu - hv),
          Eigen::Vector3f(rect.center + hu + hv)}) {
      plane.points.push_back(ToPoint(T, c));
    }
  } else {
    plane.action = Marker::DELETE;
  }
  array.markers.push_back(plane);

  Eigen::Vector3f handle = Eigen::Vector3f::Zero();
  const bool handle_ok = in.hinge_ok && std::isfinite(in.angle) && in.hinge.handle_pt_valid &&
                         CalcHandlePointAtAngle(in.hinge, in.angle, handle);
  array.markers.push_back(Sphere(stamp, 1, 0.0f, 1.0f, handle_ok, T, handle));
  array.markers.push_back(Sphere(stamp, 2, 1.0f, 0.0f, in.tcp_ok, T, in.tcp));
  plane_rect_publisher->publish(array);
}

}  // namespace nuvexia::perception
