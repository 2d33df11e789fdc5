#pragma once
// The record every room shares: one scored placement of the human, as the readers give it and
// the writers take it. It stands below the readers and the writers so that both can.

//! One scored placement of the human in the scene. Memory order x, y, z, score, angle.
struct hypothesis {
  float x = 0;  //!< scene position at which the centred human is placed
  float y = 0;
  float z = 0;
  float score = 0;  //!< detector response; higher is stronger
  float angle = 0;  //!< rotation about the y axis, radians

  //! Reversed by score, so that an ascending sort puts the highest score first.
  bool operator<(const hypothesis& other) const { return score > other.score; }
};
