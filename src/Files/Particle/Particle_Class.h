// The records of the particle engine: a type (how particles look and behave over their life), a
// live particle, an emitter region and a system that holds particles and emitters. Plain data; the
// operations on them are in Particle_Main.h.
#pragma once
#include <cstdint>

struct CPartType {
    int32_t sprite;
    uint8_t animate, stretch, randomImage;
    int32_t shape;
    float sizeMin, sizeMax, sizeIncrement, sizeWiggle;
    float xScale, yScale;
    int32_t lifeMin, lifeMax;
    int32_t deathType, deathNumber;
    int32_t stepType, stepNumber;
    float speedMin, speedMax, speedIncrement, speedWiggle;
    float directionMin, directionMax, directionIncrement, directionWiggle;
    float gravityAmount, gravityDirection;
    float orientationMin, orientationMax, orientationIncrement, orientationWiggle;
    uint8_t orientationRelative;
    int32_t colourMode;
    int32_t colour[6];
    float alphaStart, alphaMiddle, alphaEnd;
    uint8_t additive;
};

struct CParticle {
    uint8_t alive;
    int32_t type;
    int32_t age;
    int32_t life;
    float x, y;
    float previousX, previousY;
    float speed;
    float direction;
    float angle;
    int32_t colour;
    float alpha;
    float size;
    int32_t imageStart;
    int32_t wiggleOffset;
};

struct CPartEmitter {
    uint8_t inUse;
    int32_t streamNumber;
    float xMin, xMax, yMin, yMax;
    int32_t distribution;  // 0 linear, 1 Gaussian, 2 inverse Gaussian
    int32_t shape;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t type;
};

// Particles and emitters are flat arrays of records: a particle's slot is its place in creation order,
// and the array is packed in place once per update.
struct CPartSystem {
    int32_t capacity;
    CParticle* particles;
    int32_t count;
    CPartEmitter* emitters;
    int32_t emitterCount;      // the slots emitter ids are checked against
    int32_t emitterCapacity;   // the slots allocated
    int32_t emitterFirstFree;  // every slot below it is in use
    uint8_t drawOldToNew;
    float depth;
    float x, y;
    uint8_t automaticUpdate, automaticDraw;
    int32_t elementId;
    uint8_t destroyAtRoomEnd;
};
