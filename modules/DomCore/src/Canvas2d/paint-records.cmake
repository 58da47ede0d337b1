# Canvas paint records, clip masks and paint operations.
