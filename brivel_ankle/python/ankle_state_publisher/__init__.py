"""ankle_state_publisher: the robot's two ankles on the ROS 2 graph.

Subscribes to the crank motors' statuses (brivel_msgs/MotorStatusMsg on ``motor_states``) and
publishes each ankle's pitch and roll, their rates and torques (sensor_msgs/JointState on
``joint_states``), from the exact estimate of ankle_kinematics; takes joint targets
(sensor_msgs/JointState on ``joint_command``, trajectory_msgs/JointTrajectoryPoint on
``joint_command_point``) to crank commands (brivel_msgs/CmdMotorCtrl on ``motor_commands``). A leg
without a pose is left out and a target that cannot be reached is refused; diagnostic_msgs on
``/diagnostics`` say why. Parameters and topics: docs/ankle_state_publisher.md.

Run it as ``ankle_state_publisher`` (installed beside the package), ``ros2 run brivel_ankle
ankle_state_publisher`` or ``python -m ankle_state_publisher``, with ``--ros-args`` as any node.
"""
